#pragma once
// Test questions written outside the studio: a CSV text file with one question per row, the
// question in the first field and the expected breadcrumb in the second ("Guide > Setup").
//
// The format as the reader accepts it:
// - UTF-8 (one leading byte-order mark is dropped). Every line-break scalar (LF, VT, FF, CR, NEL,
//   LS, PS) ends a line on its own, so CR LF leaves an empty line behind, dropped as blank.
// - Lines that are only spaces and tabs are dropped before anything else and count for nothing.
// - Fields are split at commas; a double quote opens a stretch in which commas are ordinary and ""
//   stands for one quote; quotes are never part of a field. Further fields are ignored.
// - The first non-blank line is a header, passed over, when it has two fields or more and its first
//   field, lower-cased, contains "question". No other line is tested.
// - A row with fewer than two fields, a blank question or a breadcrumb without pieces is skipped.
//
// Pure functions apart from the file read; the AppState operation is in importTestCases below.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/core/Error.hpp"
#include "model/RagRecords.hpp"

namespace lumisk::model {
class AppState;
}

namespace lumisk::query {

namespace TestQuestionImporter {

// The description of the one import error: no row could be used although some were there.
inline constexpr std::string_view kEmptyDescription = "The file didn't contain any question,breadcrumb rows.";

struct ImportedQuestions {
    std::vector<model::TestQuestion> questions;  // in file order, fresh ids, not evaluated, not drafted
    std::int64_t skipped = 0;                    // rows that were not blank but could not be used
};

// The fields of one line, by the quoting rules above, over user-perceived characters (a quote or a
// comma carrying a combining mark is ordinary text). Always at least one field; an unterminated
// quoted stretch runs to the end of the line.
std::vector<std::string> splitCSVLine(std::string_view line);

// A typed breadcrumb as a list: split at every ">", each piece trimmed of white space and line
// breaks, empty pieces dropped. Also what the Evaluation page's "Add" uses.
std::vector<std::string> splitBreadcrumb(std::string_view text);

// Parses a whole file's bytes. Fails with Error::badInput when the bytes are not valid UTF-8, and
// with kEmptyDescription when no question was made but some row was skipped. An empty file, blank
// lines only or a header alone give no questions and no failure.
Result<ImportedQuestions> parseQuestions(std::string_view bytes);

// Reads the regular file at `path` (a folder, FIFO or device is refused) and parses it.
Result<ImportedQuestions> importQuestions(const std::filesystem::path& path);

}  // namespace TestQuestionImporter

struct ImportCounts {
    std::int64_t imported = 0;
    std::int64_t skipped = 0;
    friend bool operator==(const ImportCounts&, const ImportCounts&) = default;
};

// Imports the file into the selected index: on success appends the questions after the existing
// ones (duplicates are not detected), schedules a checkpoint and returns both counts; importError
// is left as it was. On failure sets importError to "Couldn't import test cases from <file name>:
// <cause>", appends nothing, schedules nothing and returns (0, 0). Synchronous.
ImportCounts importTestCases(model::AppState& state, const std::filesystem::path& path);

// importTestCases with the file read and parsed on a worker thread, so the window never waits on
// the file: the outcome goes to the index that was selected when it started (dropped when that index
// is gone, or the document with it) and the counts arrive with it ((0, 0) then).
QCoro::Task<ImportCounts> importTestCasesOffThread(QPointer<model::AppState> state,
                                                   std::filesystem::path path);

}  // namespace lumisk::query
