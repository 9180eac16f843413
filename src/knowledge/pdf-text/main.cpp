// lumisk-pdf-text: reads the page count and page texts of one PDF and writes them to standard output
// in the stream of PDFTextFraming.hpp. The studio runs it once per PDF, so that a PDF that keeps the
// PDF library busy or makes it grab memory ends this process and not the studio.
//
//   lumisk-pdf-text [--memory-limit BYTES] [--cpu-limit SECONDS] [--] PATH
//
// The limits are set on this process before the file is opened. Exit status: 0 with a whole stream,
// at once after its end record; 2 when the PDF can't be opened (not a regular file, not a PDF, locked
// with a password); 3 when an allocation failed (the memory limit, mostly); 1 for a wrong command
// line or any other failure. An allocation the PDF library can't do without ends the process with
// SIGABRT after "Out of memory" on standard error.

#include <Catalog.h>
#include <Error.h>
#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <TextOutputDev.h>
#include <XRef.h>
#include <fcntl.h>
#include <goo/GooString.h>
#include <poppler-global.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "knowledge/PDFTextFraming.hpp"

namespace {

namespace framing = lumisk::knowledge::PDFTextFraming;

constexpr int kUnreadable = 2;
constexpr int kFailed = 1;
constexpr int kOutOfMemory = 3;

std::optional<rlim_t> wholeNumber(std::string_view text)
{
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return static_cast<rlim_t>(value);
}

bool limit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit value{soft, hard};
    return ::setrlimit(resource, &value) == 0;
}

// Writes all of the bytes; false when standard output is gone.
bool writeAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool writeRecord(char tag, std::string_view payload)
{
    std::string record;
    record.reserve(framing::kRecordHeader + payload.size());
    framing::appendRecord(record, tag, payload);
    return writeAll(record);
}

// Each page's place in the document, from its page tree. The PDF library passes over a tree entry
// that is no dictionary (a missing object, null, a number) and numbers the pages after it one lower;
// here such an entry keeps its place, as a page that can't be fetched. For each place from the first,
// the library's index of the page there, or nothing; places past the list can't be fetched either
// (the library stops at them too). Nothing at all when the tree can't be walked from its root, or
// when the walk and the library's pages part ways (a page the library has that the walk leaves out,
// or one met in another order): the library's own numbering then stands.
//
// The library's pages are those it reads the texts from afterwards, asked for one at a time as the
// walk meets them: it builds each once, for both. The walk costs time and memory in proportion to
// the entries and the depth of the tree.
std::optional<std::vector<std::optional<int>>> pagePlaces(PDFDoc& doc, int pageCount)
{
    Catalog* catalog = doc.getCatalog();
    XRef* xref = doc.getXRef();
    if (!catalog || !catalog->isOk() || !xref) return std::nullopt;

    Object root = xref->getCatalog();
    if (!root.isDict()) return std::nullopt;
    const Object& rootRef = root.dictLookupNF("Pages");
    Object top = root.dictLookup("Pages");
    if (!rootRef.isRef() || !top.isDict()) return std::nullopt;
    Object topKids = top.dictLookup("Kids");
    if (!topKids.isArray()) return std::nullopt;

    // The library's next page: its index and object, or nothing once it has no more. (A copy: the
    // library's list of pages moves as it grows.)
    int libraryIndex = -1;
    std::optional<Ref> libraryRef;
    const auto nextLibraryPage = [&] {
        ++libraryIndex;
        const Ref* next = libraryIndex < pageCount ? catalog->getPageRef(libraryIndex + 1) : nullptr;
        libraryRef = next ? std::optional<Ref>(*next) : std::nullopt;
    };
    nextLibraryPage();

    // The walk goes as the library's does (an entry that leads back up the path is passed over, a node
    // without a list of kids ends it), without recursion, within a bound on the entries seen: a tree
    // that shares its nodes could make it long. Whether an object is on the path is kept per object
    // number, so that a deep tree costs no more per entry than a flat one. The entries still to walk
    // are kept on one stack, the next on top, each node's end below its own entries: a node costs
    // its entries, not a copy of its list.
    struct Pending {
        Object entry;      // a kid as its node lists it (a reference, mostly)
        bool end = false;  // no entry: the end of the node numbered `num`, which leaves the path
        int num = -1;
    };
    std::vector<Pending> pending;
    std::vector<bool> onPath;
    const auto enter = [&](const Object& kids, int num) {
        if (num >= 0) {
            if (static_cast<std::size_t>(num) >= onPath.size())
                onPath.resize(static_cast<std::size_t>(num) + 1);
            onPath[static_cast<std::size_t>(num)] = true;
        }
        pending.push_back({Object(), true, num});
        for (int i = kids.arrayGetLength(); i-- > 0;) pending.push_back({kids.arrayGetNF(i).copy()});
    };
    const auto isOnPath = [&](int num) {
        return num >= 0 && static_cast<std::size_t>(num) < onPath.size() &&
               onPath[static_cast<std::size_t>(num)];
    };
    enter(topKids, rootRef.getRefNum());

    std::int64_t entriesLeft = 16 * std::int64_t{xref->getNumObjects()} + 1024;
    std::vector<std::optional<int>> places;
    while (!pending.empty() && places.size() < static_cast<std::size_t>(pageCount)) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        if (next.end) {
            if (next.num >= 0) onPath[static_cast<std::size_t>(next.num)] = false;
            continue;
        }
        if (--entriesLeft < 0) return std::nullopt;
        const Object& kidRef = next.entry;
        if (!kidRef.isRef()) {
            // No page is made of it; its share of the tree is known only when it stands for one.
            if (kidRef.isDict() && kidRef.getDict()->hasKey("Kids")) return std::nullopt;
            places.emplace_back();
            continue;
        }
        const Ref ref = kidRef.getRef();
        if (isOnPath(ref.num)) continue;
        Object kid = kidRef.fetch(xref);
        if (kid.isDict("Page") || (kid.isDict() && !kid.getDict()->hasKey("Kids"))) {
            if (!libraryRef) {
                places.emplace_back();  // past the pages the library could make
            } else if (*libraryRef == ref) {
                places.emplace_back(libraryIndex);
                nextLibraryPage();
            } else {
                return std::nullopt;
            }
        } else if (kid.isDict()) {
            Object kids = kid.dictLookup("Kids");
            if (!kids.isArray()) break;
            enter(kids, ref.num);
        } else {
            places.emplace_back();
        }
    }
    // A page the library has but the walk never reached (a /Count lower than the list, say) would
    // lose its text: the library's own numbering then stands.
    if (libraryRef) return std::nullopt;
    return places;
}

void appendText(void* stream, const char* text, int length)
{
    static_cast<GooString*>(stream)->append(text, length);
}

// The text of the library's page `index` (from 0), as the PDF library's C++ interface gives it
// without raw order or physical layout.
poppler::byte_array pageText(PDFDoc& doc, int index)
{
    GooString text;
    TextOutputDev device(&appendText, &text, false, 0, false, false);
    doc.displayPage(&device, index + 1, 72, 72, 0, false, true, false);
    return poppler::ustring::from_utf8(text.c_str()).to_utf8();
}

int readPages(const std::string& path)
{
    // Opened without blocking (a FIFO would wait for a writer) and checked to be a regular file;
    // the PDF library then opens this very file through /proc.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return kUnreadable;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return kUnreadable;
    std::string opened = "/proc/self/fd/" + std::to_string(fd);
    if (::access(opened.c_str(), R_OK) != 0) opened = path;

    // One document serves the walk and the texts, so that each page is built and kept once. Damaged
    // files are reported by the exit status, not by the library's messages.
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback([](ErrorCategory, Goffset, const char*) {});
    PDFDoc doc(std::make_unique<GooString>(opened.c_str()), GooString(""), GooString(""));
    // Not opened, or locked with a password: a locked document must not be asked for pages.
    if (!doc.isOk()) return kUnreadable;
    const int pageCount = doc.getNumPages();
    if (pageCount < 0) return kUnreadable;

    if (!writeAll(framing::kMagic) ||
        !writeRecord(framing::kPageCount, framing::pageCountPayload(static_cast<std::uint32_t>(pageCount))))
        return kFailed;
    const std::optional<std::vector<std::optional<int>>> places = pagePlaces(doc, pageCount);
    Catalog* catalog = doc.getCatalog();
    for (int k = 0; k < pageCount; ++k) {
        std::optional<int> index = k;
        if (places) index = static_cast<std::size_t>(k) < places->size() ? (*places)[k] : std::nullopt;
        if (!index || *index < 0 || *index >= pageCount || !catalog->getPage(*index + 1)) {
            if (!writeRecord(framing::kMissingPage, {})) return kFailed;
            continue;
        }
        const poppler::byte_array utf8 = pageText(doc, *index);
        const std::string_view text(utf8.data(), utf8.size());
        if (text.size() > framing::kMaxPayload || !writeRecord(framing::kPage, text)) return kFailed;
    }
    if (!writeRecord(framing::kEnd, {})) return kFailed;
    // Done, and the stream is written unbuffered: freeing the document of a PDF with hundreds of
    // thousands of pages takes seconds, which would run into the CPU limit for nothing.
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    // Ends with the studio rather than lingering when the studio dies first.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A crash leaves no core file behind.
    limit(RLIMIT_CORE, 0, 0);

    std::optional<rlim_t> memory;
    std::optional<rlim_t> cpu;
    std::optional<std::string> path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if ((argument == "--memory-limit" || argument == "--cpu-limit") && i + 1 < argc) {
            const std::optional<rlim_t> value = wholeNumber(argv[++i]);
            if (!value) return kFailed;
            (argument == "--memory-limit" ? memory : cpu) = value;
        } else if (argument == "--" && i + 2 == argc) {
            path = argv[++i];
        } else if (!argument.starts_with("-") && i + 1 == argc) {
            path = std::string(argument);
        } else {
            std::fprintf(stderr,
                         "usage: lumisk-pdf-text [--memory-limit BYTES] [--cpu-limit SECONDS] [--] PATH\n");
            return kFailed;
        }
    }
    if (!path) return kFailed;
        // The address-space limit bounds what the PDF library can allocate; the CPU limit ends a reader
        // that nobody waits for any more (SIGXCPU at the soft limit, SIGKILL one second later).
#ifndef __SANITIZE_ADDRESS__
    if (memory && !limit(RLIMIT_AS, *memory, *memory)) return kFailed;
#else
    (void)memory;  // AddressSanitizer's shadow memory alone is larger than any sensible limit
#endif
    if (cpu && !limit(RLIMIT_CPU, *cpu, *cpu + 1)) return kFailed;

    try {
        return readPages(*path);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (const std::exception&) {
        return kFailed;
    }
}
