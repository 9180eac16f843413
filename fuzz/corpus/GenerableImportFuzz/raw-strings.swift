let a = ##"x"#y"## + #"\#(z)"# + """
  \u{1F600}
  """
#warning("w")
##Preview