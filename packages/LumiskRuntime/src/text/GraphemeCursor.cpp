#include "text/GraphemeCursor.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <stdexcept>

namespace lumisk::text::detail {
namespace {

std::unique_ptr<icu::BreakIterator> createCharacterIterator()
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it)
        throw std::runtime_error(std::string("ICU character break iterator: ") + u_errorName(status));
    return it;
}

// Creating an iterator loads and parses rules; one per thread keeps that off the hot path.
struct ThreadIterator {
    std::unique_ptr<icu::BreakIterator> iterator;
    bool busy = false;
};

ThreadIterator& threadIterator()
{
    thread_local ThreadIterator slot;
    return slot;
}

bool isAscii(unsigned char c)
{
    return c < 0x80;
}
bool isAsciiControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

}  // namespace

GraphemeCursor::GraphemeCursor(std::string_view text) : text_(text) {}

GraphemeCursor::~GraphemeCursor()
{
    if (borrowed_) threadIterator().busy = false;
}

icu::BreakIterator& GraphemeCursor::iterator()
{
    if (iterator_) return *iterator_;
    ThreadIterator& slot = threadIterator();
    if (!slot.busy) {
        if (!slot.iterator) slot.iterator = createCharacterIterator();
        slot.busy = true;
        borrowed_ = true;
        iterator_ = slot.iterator.get();
    } else {
        ownClone_ = createCharacterIterator();
        iterator_ = ownClone_.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text_.data(), static_cast<int64_t>(text_.size()), &status);
    iterator_->setText(&ut, status);  // keeps a shallow clone: the bytes must outlive the cursor
    utext_close(&ut);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU break iterator text: ") + u_errorName(status));
    iteratorPos_ = 0;
    return *iterator_;
}

std::size_t GraphemeCursor::next(std::size_t pos)
{
    const std::size_t size = text_.size();
    const auto c = static_cast<unsigned char>(text_[pos]);
    if (isAscii(c)) {
        if (c == '\r') return pos + 1 < size && text_[pos + 1] == '\n' ? pos + 2 : pos + 1;
        if (isAsciiControl(c)) return pos + 1;  // always a break after a control
        // An ASCII scalar followed by another ASCII scalar (or nothing) is a cluster of its own;
        // before a non-ASCII scalar it may gain a combining mark, so ICU decides.
        if (pos + 1 == size || isAscii(static_cast<unsigned char>(text_[pos + 1]))) return pos + 1;
    }
    icu::BreakIterator& it = iterator();
    const int32_t b = iteratorPos_ == pos ? it.next() : it.following(static_cast<int32_t>(pos));
    iteratorPos_ = static_cast<std::size_t>(b);
    return iteratorPos_;
}

std::size_t GraphemeCursor::previous(std::size_t pos)
{
    const auto c = static_cast<unsigned char>(text_[pos - 1]);
    if (isAscii(c)) {
        if (c == '\n') return pos >= 2 && text_[pos - 2] == '\r' ? pos - 2 : pos - 1;
        if (pos == 1 || isAsciiControl(c)) return pos - 1;  // always a break before a control
        // After a non-ASCII scalar even an ASCII one may join (a prepended mark), so ICU decides.
        if (isAscii(static_cast<unsigned char>(text_[pos - 2]))) return pos - 1;
    }
    icu::BreakIterator& it = iterator();
    const int32_t b = iteratorPos_ == pos ? it.previous() : it.preceding(static_cast<int32_t>(pos));
    iteratorPos_ = static_cast<std::size_t>(b);
    return iteratorPos_;
}

}  // namespace lumisk::text::detail
