#pragma once
// Steps between grapheme boundaries of one UTF-8 text. Pure ASCII stretches are stepped by hand
// (in ASCII only CR LF joins two scalars); anything else goes to ICU's character break iterator,
// which is set on the text lazily, so all-ASCII texts never touch ICU.
//
// Not thread-safe: one cursor belongs to one thread. It borrows a per-thread iterator (or its own
// clone when that is already in use), and the text must outlive the cursor.

#include <unicode/brkiter.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace lumisk::text::detail {

class GraphemeCursor {
public:
    explicit GraphemeCursor(std::string_view text);
    ~GraphemeCursor();
    GraphemeCursor(const GraphemeCursor&) = delete;
    GraphemeCursor& operator=(const GraphemeCursor&) = delete;

    // The first boundary after pos. REQUIRES: pos is a boundary and pos < text.size().
    std::size_t next(std::size_t pos);

    // The last boundary before pos. REQUIRES: pos is a boundary and pos > 0.
    std::size_t previous(std::size_t pos);

private:
    icu::BreakIterator& iterator();

    std::string_view text_;
    icu::BreakIterator* iterator_ = nullptr;        // set on text_ once needed
    std::unique_ptr<icu::BreakIterator> ownClone_;  // when the thread's iterator was busy
    bool borrowed_ = false;
    std::size_t iteratorPos_ = static_cast<std::size_t>(-1);
};

}  // namespace lumisk::text::detail
