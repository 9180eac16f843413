#pragma once
// PDFs made by the tests: real ones drawn with QPdfWriter (one text per page; an empty text leaves
// the page blank), and ones written by hand: password-protected, without pages, and decompression
// bombs that keep a PDF reader busy or make it grab memory.

#include <zlib.h>

#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk::test {

inline void writePdf(const std::filesystem::path& path, const std::vector<std::string>& pages)
{
    std::filesystem::create_directories(path.parent_path());
    // Drawn under a UTF-8 name and renamed, so that the path may hold any bytes.
    const std::filesystem::path drawing = path.parent_path() / ".drawing.pdf";
    {
        QPdfWriter writer(QString::fromStdString(drawing.string()));
        QPainter painter(&writer);
        QFont font("DejaVu Sans");
        font.setPointSize(12);
        painter.setFont(font);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (i > 0) writer.newPage();
            if (!pages[i].empty())
                painter.drawText(QRect(0, 0, writer.width(), writer.height()),
                                 Qt::AlignLeft | Qt::TextWordWrap, QString::fromStdString(pages[i]));
        }
    }
    std::filesystem::rename(drawing, path);
}

// A PDF written by hand from numbered objects (1 0 obj, 2 0 obj, …) with a correct cross-reference
// table; `trailer` is added to the trailer dictionary after /Size and /Root 1 0 R.
inline std::string handWrittenPdf(const std::vector<std::string>& objects, const std::string& trailer = {})
{
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailer +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A one-page PDF under the standard security handler whose user password isn't empty: readers can
// open its structure but not its contents.
inline std::string lockedPdfBytes()
{
    const std::string u(64, 'A'), o(64, 'B');
    return handWrittenPdf(
        {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
            "<< /Filter /Standard /V 1 /R 2 /O <" + o + "> /U <" + u + "> /P -44 >>",
        },
        " /Encrypt 4 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>]");
}

// A well-formed PDF whose page tree holds no page.
inline std::string pagelessPdfBytes()
{
    return handWrittenPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
}

// A PDF whose catalog names no page tree at all: readers open it and find no page.
inline std::string treelessPdfBytes()
{
    return handWrittenPdf({"<< /Type /Catalog >>"});
}

// PDFs whose page tree counts a page that isn't there: readers open them and report a page they
// can't fetch. In the first, the one page is a number, not a page dictionary; in the second, the
// first page is blank and the second names an object the file lacks.
inline std::string unfetchablePagePdfBytes()
{
    return handWrittenPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "42"});
}
inline std::string missingSecondPagePdfBytes()
{
    return handWrittenPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                           "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
}

// What stands in a page tree's entry where a page should be: a reference to an object the file
// lacks, to one that isn't a dictionary (a number), or to null. The PDF library passes over each.
enum class BrokenPageEntry { missingObject, notADictionary, null };

// A PDF with a page per text and, among them at `at` (from 0), a page-tree entry broken by `fault`,
// counted as a page unless `count` says another /Count. The texts (plain words: no parentheses or
// backslashes) are shown in a standard font; an empty text leaves the page blank.
inline std::string brokenPageEntryPdfBytes(const std::vector<std::string>& texts, std::size_t at,
                                           BrokenPageEntry fault, std::optional<std::size_t> count = {})
{
    // Objects: 1 the catalog, 2 the page tree, 3 the font, 4 the broken entry's target, then a page
    // and its contents per text.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                     fault == BrokenPageEntry::null ? "null" : "42"};
    std::vector<std::string> kids;
    for (const std::string& text : texts) {
        const std::size_t page = objects.size() + 1;
        std::string dictionary = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]";
        if (!text.empty())
            dictionary +=
                " /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R";
        objects.push_back(dictionary + " >>");
        const std::string body = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
        objects.push_back("<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body +
                          "\nendstream");
        kids.push_back(std::to_string(page) + " 0 R");
    }
    const std::string broken = fault == BrokenPageEntry::missingObject ? "900 0 R" : "4 0 R";
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(std::min(at, kids.size())), broken);
    std::string list;
    for (const std::string& kid : kids) list += (list.empty() ? "" : " ") + kid;
    objects[1] =
        "<< /Type /Pages /Kids [" + list + "] /Count " + std::to_string(count.value_or(kids.size())) + " >>";
    return handWrittenPdf(objects);
}

// PDFs with many pages, each showing "Page " and its number in a standard font. Objects: 1 the
// catalog, 2 the resources all pages share, 3 the root of the page tree, then its other nodes, then a
// page and its contents per page. `parents` holds each page's node; `nodes` each node's dictionary without
// its /Type.
inline std::string numberedPagesPdfBytes(const std::vector<std::string>& nodes,
                                         const std::vector<std::size_t>& parents)
{
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 3 0 R >>",
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"};
    // The pages inherit their size and resources from the root.
    for (const std::string& node : nodes)
        objects.push_back("<< /Type /Pages " + node +
                          (objects.size() == 2 ? " /MediaBox [0 0 612 792] /Resources 2 0 R" : "") + " >>");
    for (std::size_t page = 0; page < parents.size(); ++page) {
        objects.push_back("<< /Type /Page /Parent " + std::to_string(parents[page]) + " 0 R /Contents " +
                          std::to_string(objects.size() + 2) + " 0 R >>");
        const std::string body = "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(page + 1) + ") Tj ET";
        objects.push_back("<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body +
                          "\nendstream");
    }
    return handWrittenPdf(objects);
}

// Its page tree a chain `depth` nodes deep: each node holds a page and then the next node (the last a
// page alone), so that page k sits k nodes down.
inline std::string deepPageTreePdfBytes(std::size_t depth)
{
    const std::size_t firstPage = 3 + depth;
    std::vector<std::string> nodes;
    std::vector<std::size_t> parents;
    for (std::size_t n = 0; n < depth; ++n) {
        std::string node = "/Kids [";
        node += std::to_string(firstPage + 2 * n) + " 0 R";
        if (n + 1 < depth) node += ' ' + std::to_string(3 + n + 1) + " 0 R";
        node += "] /Count " + std::to_string(depth - n);
        if (n > 0) node += " /Parent " + std::to_string(3 + n - 1) + " 0 R";
        nodes.push_back(node);
        parents.push_back(3 + n);
    }
    return numberedPagesPdfBytes(nodes, parents);
}

// `pages` pages in nodes of `perNode` under the root.
inline std::string widePageTreePdfBytes(std::size_t pages, std::size_t perNode = 1000)
{
    const std::size_t groups = (pages + perNode - 1) / perNode;
    const std::size_t firstPage = 4 + groups;
    std::string rootKids;
    std::vector<std::string> nodes{""};
    std::vector<std::size_t> parents;
    for (std::size_t g = 0; g < groups; ++g) {
        if (g) rootKids += ' ';
        rootKids += std::to_string(4 + g) + " 0 R";
        std::string kids;
        const std::size_t end = std::min(pages, (g + 1) * perNode);
        for (std::size_t page = g * perNode; page < end; ++page) {
            if (!kids.empty()) kids += ' ';
            kids += std::to_string(firstPage + 2 * page) + " 0 R";
            parents.push_back(4 + g);
        }
        nodes.push_back("/Parent 3 0 R /Kids [" + kids + "] /Count " + std::to_string(end - g * perNode));
    }
    nodes[0] = "/Kids [" + rootKids + "] /Count " + std::to_string(pages);
    return numberedPagesPdfBytes(nodes, parents);
}

// Deflates `input` into a zlib stream (the whole of it, or up to a full flush that leaves the
// stream open); `z` is an initialised deflate stream.
inline std::string deflateSome(z_stream& z, std::string_view input, int flush)
{
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    char buffer[65536];
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        if (deflate(&z, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    return out;
}

// A zlib stream of `prefix` followed by `mebibytes` MiB of `unit` repeated, made in milliseconds: one
// MiB is deflated once, ending in a full flush, which makes its compressed bytes independent of what
// precedes them, so they are simply repeated; the checksum is combined arithmetically.
// REQUIRES: unit.size() divides 1 MiB.
inline std::string repeatedDeflate(std::string_view prefix, std::string_view unit, std::size_t mebibytes)
{
    std::string block;
    while (block.size() < (std::size_t{1} << 20)) block += unit;
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
    std::string out = deflateSome(z, prefix, Z_FULL_FLUSH);
    const std::string compressedBlock = deflateSome(z, block, Z_FULL_FLUSH);
    for (std::size_t i = 0; i < mebibytes; ++i) out += compressedBlock;
    std::string end = deflateSome(z, {}, Z_FINISH);
    deflateEnd(&z);

    const auto adlerOf = [](std::string_view bytes) {
        return adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                       static_cast<uInt>(bytes.size()));
    };
    uLong checksum = adlerOf(prefix);
    const uLong blockChecksum = adlerOf(block);
    for (std::size_t i = 0; i < mebibytes; ++i)
        checksum = adler32_combine(checksum, blockChecksum, static_cast<z_off_t>(block.size()));
    for (int k = 0; k < 4; ++k)
        end[end.size() - 4 + k] = static_cast<char>((checksum >> (24 - 8 * k)) & 0xFF);
    return out + end;
}

// A one-page PDF whose content stream is `prefix` and then `mebibytes` MiB of `unit`, compressed
// twice (a FlateDecode filter pair), so the file stays a few kilobytes.
inline std::string deflateBombPdf(std::string_view prefix, std::string_view unit, std::size_t mebibytes)
{
    const std::string inner = repeatedDeflate(prefix, unit, mebibytes);
    uLongf size = compressBound(static_cast<uLong>(inner.size()));
    std::string outer(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(outer.data()), &size, reinterpret_cast<const Bytef*>(inner.data()),
                  static_cast<uLong>(inner.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    outer.resize(size);
    return handWrittenPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(outer.size()) + " /Filter [/FlateDecode /FlateDecode] >>\nstream\n" +
            outer + "\nendstream",
    });
}

// A gigabyte of numbers for the page's content: a reader parses them one by one for minutes, in
// little memory.
inline std::string endlessPdfBytes()
{
    return deflateBombPdf({}, "0 ", 1024);
}

// An array that never closes, a gigabyte of numbers long: a reader that keeps it grows by gigabytes.
inline std::string bloatingPdfBytes()
{
    return deflateBombPdf("BT [", "0 ", 1024);
}

}  // namespace lumisk::test
