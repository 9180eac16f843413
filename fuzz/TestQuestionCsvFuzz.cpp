// Fuzz target for the test-question CSV reader: any bytes a user could pick as a CSV file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "query/TestQuestionImporter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace TQI = lumisk::query::TestQuestionImporter;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The line splitter and the breadcrumb rule take any bytes; the file reader refuses invalid UTF-8.
    (void)TQI::splitCSVLine(input);
    (void)TQI::splitBreadcrumb(input);
    const auto imported = TQI::parseQuestions(input);
    if (!imported.ok()) return 0;
    for (const auto& question : imported->questions)
        if (question.question.empty() || question.expectedBreadcrumb.empty()) __builtin_trap();
    return 0;
}
