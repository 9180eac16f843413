// Any bytes on the PDF reader's standard output are refused or read as pages; what is read encodes
// back to exactly the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "knowledge/PDFTextFraming.hpp"

namespace framing = lumisk::knowledge::PDFTextFraming;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto pages = framing::decode(bytes);
    if (!pages) return 0;
    if (pages->pages.size() != pages->pageCount) std::abort();
    std::string again(framing::kMagic);
    framing::appendRecord(again, framing::kPageCount, framing::pageCountPayload(pages->pageCount));
    for (const auto& page : pages->pages)
        framing::appendRecord(again, page ? framing::kPage : framing::kMissingPage,
                              page.value_or(std::string()));
    framing::appendRecord(again, framing::kEnd, {});
    if (again != bytes) std::abort();
    return 0;
}
