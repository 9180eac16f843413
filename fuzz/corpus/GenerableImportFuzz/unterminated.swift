struct A { var s = "unterminated
/* open /* nested
