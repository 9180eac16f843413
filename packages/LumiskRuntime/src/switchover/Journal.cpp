/*
 * Turns a switch-over's record into lines of text and back, and reads the lists that markers hold.
 * readJournal takes its lines from listLines, which bounds the size and checks the heading, then
 * undoes the escapes of journalText and checks each path. One bad line makes readJournal refuse
 * the whole journal, while filesOfEarlierExport drops such a line and keeps the rest.
 * removeStaging takes the journal away ahead of the files it speaks of.
 */
#include "switchover/Journal.hpp"

#include <charconv>

#include "switchover/OpenedFolders.hpp"

namespace lumisk::switchover {

// A journal names each path escaped (a line feed in a name can't break its line); version 2 named them
// as they are, and is still read.
constexpr std::string_view kJournalHeading = "lumisk-package-switch 3";

constexpr std::string_view kRawJournalHeading = "lumisk-package-switch 2";

bool isPlainRelativePath(std::string_view path)
{
    if (path.empty() || path.size() > kMaxListedPathBytes || path.front() == '/') return false;
    // Paths go to the system calls as C strings, which would end at a NUL and so name another file
    // than the one checked.
    if (path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    // `<=` gives a trailing slash its own empty last part: for "a/" the second round starts at 2,
    // the size, finds "" and refuses the path.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::vector<std::string>> listLines(int folder, const std::string& name,
                                                  std::string_view heading, std::string_view otherHeading,
                                                  bool* tookOther)
{
    const std::optional<std::string> text = readBelow(folder, name, kMaxListBytes);
    if (!text) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A last line without a line feed still counts, and a final line feed adds no empty line:
    // "h\na\n" and "h\na" both give "h" and "a".
    while (start < text->size()) {
        const std::size_t end = std::min(text->find('\n', start), text->size());
        lines.emplace_back(*text, start, end - start);
        start = end + 1;
    }
    if (lines.empty()) return std::nullopt;
    // An empty `otherHeading` means none was given, so a blank first line mustn't match it.
    const bool other = !otherHeading.empty() && lines.front() == otherHeading;
    if (lines.front() != heading && !other) return std::nullopt;
    if (tookOther) *tookOther = other;
    lines.erase(lines.begin());
    return lines;
}

std::vector<std::string> filesOfEarlierExport(int package, const PackageKind& kind)
{
    std::optional<std::vector<std::string>> lines = listLines(package, kind.markerName, kind.markerHeading);
    if (!lines) return {};
    // A line that could lead out of the package folder is left out, and the other names still
    // count.
    std::vector<std::string> files;
    for (std::string& line : *lines)
        if (isPlainRelativePath(line)) files.push_back(std::move(line));
    return files;
}

// The modification time as one number of nanoseconds: 2 s and 5 ns give 2000000005.
std::int64_t timeOf(const struct stat& info)
{
    return std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// A path on one journal line: a backslash, a line feed and a carriage return escaped.
std::string journalEscaped(std::string_view path)
{
    std::string out;
    for (const char c : path) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// The inverse of journalEscaped. A backslash at the end, or before a character that journalEscaped
// never puts there, gives nullopt.
std::optional<std::string> journalUnescaped(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the character after the backslash; the loop's own step then passes it, so
        // "\\\\n" read as backslash, backslash, n gives one backslash and an n.
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// The order of lines is for the reader of the file: readJournal goes by each line's key. The path
// stands last on its line because it may hold spaces, which aren't escaped.
std::string journalText(const SwitchJournal& journal)
{
    std::string text = std::string(kJournalHeading) + "\nfolder " + journalEscaped(journal.folder) + "\n";
    for (const auto& moved : journal.in)
        text += "in " + std::to_string(moved.inode) + " " + std::to_string(moved.time.value_or(0)) + " " +
                journalEscaped(moved.path) + "\n";
    for (const std::string& p : journal.out) text += "out " + journalEscaped(p) + "\n";
    for (const std::string& p : journal.made) text += "made " + journalEscaped(p) + "\n";
    if (journal.marker) text += "marker " + std::to_string(*journal.marker) + "\n";
    return text;
}

// The whole text must be digits that fit the type: "12x", an empty text and a number too large all
// give nullopt.
std::optional<ino_t> inodeText(std::string_view text)
{
    ino_t inode = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), inode);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return inode;
}

std::optional<SwitchJournal> readJournal(int staging)
{
    bool raw = false;
    const std::optional<std::vector<std::string>> lines =
        listLines(staging, kJournal, kJournalHeading, kRawJournalHeading, &raw);
    if (!lines) return std::nullopt;
    SwitchJournal journal;
    for (const std::string& line : *lines) {
        // Only the first space parts key from value, so the spaces in a path stay in the value.
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) return std::nullopt;
        const std::string_view key = std::string_view(line).substr(0, space);
        std::string value = line.substr(space + 1);
        if (key == "marker") {
            journal.marker = inodeText(value);
            if (!journal.marker) return std::nullopt;
            continue;
        }
        std::optional<ino_t> inode;
        std::optional<std::int64_t> time;
        if (key == "in") {
            // Cuts the numbers off the front until only the path is left: "7 2000000005 a b" gives
            // inode 7, the time, then "a b". A raw journal has the inode alone, and its `time`
            // stays unset.
            for (int field = 0; field < (raw ? 1 : 2); ++field) {
                const std::size_t end = value.find(' ');
                if (end == std::string::npos) return std::nullopt;
                const std::optional<ino_t> number = inodeText(std::string_view(value).substr(0, end));
                if (!number) return std::nullopt;
                if (field == 0)
                    inode = number;
                else
                    time = static_cast<std::int64_t>(*number);
                value.erase(0, end + 1);
            }
        }
        // In a raw journal a backslash is part of the name, so unescaping would change the path or
        // refuse it.
        if (!raw) {
            std::optional<std::string> path = journalUnescaped(value);
            if (!path) return std::nullopt;
            value = std::move(*path);
        }
        // A folder must be a single name. One with a slash, such as "a/b", passes the path check
        // below but matches no other key, and so ends in the last `else`, which refuses the
        // journal.
        if (key == "folder" && value.find('/') == std::string::npos && isPlainRelativePath(value))
            journal.folder = std::move(value);
        else if (!isPlainRelativePath(value))
            return std::nullopt;
        else if (key == "in")
            journal.in.push_back({*inode, time, std::move(value)});
        else if (key == "out")
            journal.out.push_back(std::move(value));
        else if (key == "made")
            journal.made.push_back(std::move(value));
        else
            return std::nullopt;
    }
    // The folder's name is the one entry a journal can't do without; the lists and the marker may
    // be missing.
    if (journal.folder.empty()) return std::nullopt;
    return journal;
}

Status removeStaging(int beside, const std::string& name, const fs::path& staging, const SwitchSeam& seam)
{
    // A staging folder that can't be opened, or holds no journal, goes straight to removeTree,
    // which reports its own failures.
    if (const Fd folder(::openat(beside, name.c_str(), kFolderFlags)); folder.ok()) {
        struct stat info {};
        if (::fstatat(folder.get(), kJournal, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            beforeChange(seam);
            // If the journal can't be removed, the staging folder's other files stay as they are.
            // The sync after it asks for the removal to reach the disk before the tree is taken
            // down.
            if (::unlinkat(folder.get(), kJournal, 0) != 0)
                return Error::io("Couldn't remove " + quoted(staging / kJournal) + ": " + errnoText(errno));
            ::fsync(folder.get());
        }
    }
    return removeTree(beside, name, staging, seam);
}

}  // namespace lumisk::switchover
