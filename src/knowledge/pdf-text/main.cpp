// lumisk-pdf-text: reads the page count and page texts of one PDF and writes them to standard output
// in the stream of PDFTextFraming.hpp. The studio runs it once per PDF, so that a PDF that keeps the
// PDF library busy or makes it grab memory ends this process and not the studio.
//
//   lumisk-pdf-text [--memory-limit BYTES] [--cpu-limit SECONDS] [--] PATH
//
// The limits are set on this process before the file is opened. Exit status: 0 with a whole stream;
// 2 when the PDF can't be opened (not a regular file, not a PDF, locked with a password); 1 for a
// wrong command line or any other failure (out of memory included).

#include <Catalog.h>
#include <Object.h>
#include <PDFDoc.h>
#include <XRef.h>
#include <fcntl.h>
#include <goo/GooString.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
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
// when the walk leaves out a page the library has: the library's own numbering then stands.
std::optional<std::vector<std::optional<int>>> pagePlaces(const std::string& file, int pageCount)
{
    PDFDoc doc(std::make_unique<GooString>(file.c_str()));
    if (!doc.isOk() || !doc.getCatalog() || !doc.getCatalog()->isOk()) return std::nullopt;
    Catalog& catalog = *doc.getCatalog();
    XRef& xref = *doc.getXRef();

    // Where the library has each page object, in its order (an object may be listed twice).
    std::map<std::pair<int, int>, std::deque<int>> indexOf;
    for (int i = 1; i <= pageCount; ++i)
        if (const Ref* ref = catalog.getPageRef(i)) indexOf[{ref->num, ref->gen}].push_back(i - 1);

    Object root = xref.getCatalog();
    if (!root.isDict()) return std::nullopt;
    const Object& rootRef = root.dictLookupNF("Pages");
    Object top = root.dictLookup("Pages");
    if (!rootRef.isRef() || !top.isDict()) return std::nullopt;
    Object topKids = top.dictLookup("Kids");
    if (!topKids.isArray()) return std::nullopt;

    // The walk goes as the library's does (an entry that leads back up the path is passed over, a node
    // without a list of kids ends it), without recursion, within a bound on the entries seen: a tree
    // that shares its nodes could make it long.
    struct Level {
        Object kids;
        int next = 0;
        int num = 0;
    };
    std::vector<Level> path;
    path.push_back({std::move(topKids), 0, rootRef.getRefNum()});
    std::int64_t entriesLeft = 16 * std::int64_t{xref.getNumObjects()} + 1024;
    std::vector<std::optional<int>> places;
    while (!path.empty() && places.size() < static_cast<std::size_t>(pageCount)) {
        Level& level = path.back();
        if (level.next >= level.kids.arrayGetLength()) {
            path.pop_back();
            continue;
        }
        if (--entriesLeft < 0) return std::nullopt;
        const int at = level.next++;
        const Object& kidRef = level.kids.arrayGetNF(at);
        if (!kidRef.isRef()) {
            // No page is made of it; its share of the tree is known only when it stands for one.
            if (kidRef.isDict() && kidRef.getDict()->hasKey("Kids")) return std::nullopt;
            places.emplace_back();
            continue;
        }
        const Ref ref = kidRef.getRef();
        if (std::any_of(path.begin(), path.end(), [&](const Level& above) { return above.num == ref.num; }))
            continue;
        Object kid = level.kids.arrayGet(at);
        if (kid.isDict("Page") || (kid.isDict() && !kid.getDict()->hasKey("Kids"))) {
            std::optional<int> index;
            if (const auto found = indexOf.find({ref.num, ref.gen});
                found != indexOf.end() && !found->second.empty()) {
                index = found->second.front();
                found->second.pop_front();
            }
            places.push_back(index);
        } else if (kid.isDict()) {
            Object kids = kid.dictLookup("Kids");
            if (!kids.isArray()) break;
            path.push_back({std::move(kids), 0, ref.num});
        } else {
            places.emplace_back();
        }
    }
    // A page the library has but the walk never reached (a /Count lower than the list, say) would
    // lose its text: the library's own numbering then stands.
    if (std::any_of(indexOf.begin(), indexOf.end(), [](const auto& entry) { return !entry.second.empty(); }))
        return std::nullopt;
    return places;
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

    // Damaged files are reported by the exit status, not by the library's messages.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    const std::unique_ptr<poppler::document> pdf(poppler::document::load_from_file(opened));
    // A locked document must not be asked for pages.
    if (!pdf || pdf->is_locked()) return kUnreadable;
    const int pageCount = pdf->pages();
    if (pageCount < 0) return kUnreadable;

    if (!writeAll(framing::kMagic) ||
        !writeRecord(framing::kPageCount, framing::pageCountPayload(static_cast<std::uint32_t>(pageCount))))
        return kFailed;
    const std::optional<std::vector<std::optional<int>>> places = pagePlaces(opened, pageCount);
    for (int k = 0; k < pageCount; ++k) {
        std::optional<int> index = k;
        if (places) index = static_cast<std::size_t>(k) < places->size() ? (*places)[k] : std::nullopt;
        const std::unique_ptr<poppler::page> page(index ? pdf->create_page(*index) : nullptr);
        if (!page) {
            if (!writeRecord(framing::kMissingPage, {})) return kFailed;
            continue;
        }
        const poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        const std::string_view text(utf8.data(), utf8.size());
        if (text.size() > framing::kMaxPayload || !writeRecord(framing::kPage, text)) return kFailed;
    }
    return writeRecord(framing::kEnd, {}) ? 0 : kFailed;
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
    } catch (const std::exception&) {
        return kFailed;  // out of memory, mostly
    }
}
