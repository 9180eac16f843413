#pragma once
// PDFs made by the tests: real ones drawn with QPdfWriter (one text per page; an empty text leaves
// the page blank) and a password-protected one written by hand.

#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace lumisk::test {

inline void writePdf(const std::filesystem::path& path, const std::vector<std::string>& pages)
{
    std::filesystem::create_directories(path.parent_path());
    QPdfWriter writer(QString::fromStdString(path.string()));
    QPainter painter(&writer);
    QFont font("DejaVu Sans");
    font.setPointSize(12);
    painter.setFont(font);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) writer.newPage();
        if (!pages[i].empty())
            painter.drawText(QRect(0, 0, writer.width(), writer.height()), Qt::AlignLeft | Qt::TextWordWrap,
                             QString::fromStdString(pages[i]));
    }
}

// A one-page PDF under the standard security handler whose user password isn't empty: readers can
// open its structure but not its contents.
inline std::string lockedPdfBytes()
{
    const std::string u(64, 'A'), o(64, 'B');
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        "<< /Filter /Standard /V 1 /R 2 /O <" + o + "> /U <" + u + "> /P -44 >>",
    };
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
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R /Encrypt 4 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> "
           "<0123456789ABCDEF0123456789ABCDEF>] >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace lumisk::test
