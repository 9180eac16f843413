/*
 * Reads question and breadcrumb rows from a CSV file and appends them to an index as test
 * questions. importQuestions hands the file's bytes to parseQuestions, which splits each line into
 * fields and the second field into breadcrumb pieces; applyImport then writes the questions or the
 * error into the index. The synchronous and the off-thread import share both halves. The
 * off-thread one touches AppState only before and after the wait, never from the pool's work.
 */
#include "query/TestQuestionImporter.hpp"

#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/text/Text.hpp"
#include "model/AppState.hpp"
#include "services/AsyncModelClient.hpp"

namespace lumisk::query {

namespace TestQuestionImporter {
namespace {

// The lines of text, each line-break scalar ending one; blank lines (spaces and tabs only) dropped.
std::vector<std::string_view> nonBlankLines(std::string_view text)
{
    // The views own no text, so the bytes they were cut from must outlive this vector.
    std::vector<std::string_view> lines;
    text::forEachLine(text, [&](std::string_view line) {
        if (!text::trimSpaces(line).empty()) lines.push_back(line);
    });
    return lines;
}

bool isHeader(const std::vector<std::string>& fields)
{
    // A first line with one field is never a header: "My question" alone goes on as a row and is
    // counted as skipped.
    return fields.size() >= 2 && text::lowercased(fields[0]).find("question") != std::string::npos;
}

}  // namespace

// Walks the line once with a single state, inside or outside quotes. The line "a, ""b""",Guide >
// Setup gives two fields: a, "b" and Guide > Setup.
std::vector<std::string> splitCSVLine(std::string_view line)
{
    std::vector<std::string> fields;
    std::string field;
    bool inQuotes = false;
    // The boundaries are offsets, with character i lying between entries i and i + 1. That is why
    // the loop stops one entry early and the look at the next character needs i + 2.
    const auto bounds = text::graphemeBoundaries(line);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const auto character = line.substr(bounds[i], bounds[i + 1] - bounds[i]);
        if (inQuotes) {
            if (character != "\"") {
                field += character;
            } else if (i + 2 < bounds.size() &&
                       line.substr(bounds[i + 1], bounds[i + 2] - bounds[i + 1]) == "\"") {
                field += '"';
                // Steps over the second quote of the pair; otherwise the next pass would take it
                // for the closing one.
                ++i;
            } else {
                inQuotes = false;
            }
        } else if (character == "\"") {
            // A quote opens a stretch in the middle of a field too: ab"c,d" is the one field
            // abc,d.
            inQuotes = true;
        } else if (character == ",") {
            fields.push_back(std::move(field));
            // A moved-from string has no guaranteed content, so it is cleared before the next
            // field is gathered.
            field.clear();
        } else {
            field += character;
        }
    }
    // No comma ends the last field, so it is added here. Thus "a," gives two fields, the second
    // empty, and an empty line gives one.
    fields.push_back(std::move(field));
    return fields;
}

std::vector<std::string> splitBreadcrumb(std::string_view text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The bound includes the size itself, so the text after a final ">" gets a pass and is dropped
    // as empty. For "Guide > Setup" (13 bytes, ">" at 6) start goes 0, 7, 14 and the loop ends
    // with two pieces.
    while (start <= text.size()) {
        std::size_t end = text.find('>', start);
        if (end == std::string_view::npos) end = text.size();
        const auto piece = text::trimWhitespace(text.substr(start, end - start));
        if (!piece.empty()) pieces.emplace_back(piece);
        start = end + 1;
    }
    return pieces;
}

Result<ImportedQuestions> parseQuestions(std::string_view bytes)
{
    // Checked over the whole file before any splitting, so one bad byte refuses every row and no
    // partial import results.
    if (const auto bad = text::firstInvalidUtf8(bytes))
        return Error::badInput("The file isn't valid UTF-8 text (invalid byte at offset " +
                               std::to_string(*bad) + "). Save it as UTF-8 and import it again.");
    const auto lines = nonBlankLines(text::dropLeadingByteOrderMark(bytes));

    ImportedQuestions result;
    std::size_t first = 0;
    if (!lines.empty() && isHeader(splitCSVLine(lines[0]))) first = 1;
    for (std::size_t i = first; i < lines.size(); ++i) {
        const auto fields = splitCSVLine(lines[i]);
        if (fields.size() < 2) {
            ++result.skipped;
            continue;
        }
        const auto question = text::trimWhitespace(fields[0]);
        auto breadcrumb = splitBreadcrumb(fields[1]);
        if (question.empty() || breadcrumb.empty()) {
            ++result.skipped;
            continue;
        }
        model::TestQuestion made;
        // Copied because the trimmed question is a view into this row's fields, which end with the
        // loop pass.
        made.question = std::string(question);
        made.expectedBreadcrumb = std::move(breadcrumb);
        result.questions.push_back(std::move(made));
    }
    // One usable row is enough for success; the unusable ones then show only in the skipped count.
    if (result.questions.empty() && result.skipped > 0)
        return Error::badInput(std::string(kEmptyDescription));
    return result;
}

Result<ImportedQuestions> importQuestions(const std::filesystem::path& path)
{
    auto bytes = readRegularFile(path);
    if (!bytes) return bytes.error();
    return parseQuestions(*bytes);
}

}  // namespace TestQuestionImporter

namespace {

// Puts an import's outcome into the index `indexID`: the questions and a checkpoint, or the error.
// Nothing when that index is gone.
ImportCounts applyImport(model::AppState& state, const Uuid& indexID, const std::filesystem::path& path,
                         Result<TestQuestionImporter::ImportedQuestions> imported)
{
    if (!imported) {
        state.updateRAGIndex(indexID, [&](model::RAGIndex& index) {
            index.importError = "Couldn't import test cases from " +
                                text::quotedFileName(path.filename().string()) + ": " +
                                imported.error().message();
        });
        return {};
    }
    const ImportCounts counts{static_cast<std::int64_t>(imported->questions.size()), imported->skipped};
    // Tested apart from the update, so that a vanished index yields zero counts and no checkpoint
    // instead of a claim that questions were imported.
    if (!state.ragIndex(indexID)) return {};
    if (!imported->questions.empty())
        state.updateRAGIndex(indexID, [&](model::RAGIndex& index) {
            for (auto& question : imported->questions) index.testQuestions.push_back(std::move(question));
        });
    // Reached also when a readable file held no questions, for instance a header alone.
    state.scheduleCheckpoint();
    return counts;
}

QThreadPool* importPool()
{
    // A function-local static is initialised once, so later imports share the pool that the first
    // one made.
    static QThreadPool* pool = services::makeLastingPool(1);
    return pool;
}

// The pool work, started by a plain function (no capturing lambda is a temporary of a co_await).
QCoro::Task<Result<TestQuestionImporter::ImportedQuestions>> readOnPool(std::filesystem::path path)
{
    // The work owns its path through the move, so it doesn't depend on this function's parameter
    // once it has returned.
    return services::runOnPool(
        importPool(), [path = std::move(path)] { return TestQuestionImporter::importQuestions(path); });
}

}  // namespace

ImportCounts importTestCases(model::AppState& state, const std::filesystem::path& path)
{
    return applyImport(state, state.selectedIndex().id, path, TestQuestionImporter::importQuestions(path));
}

QCoro::Task<ImportCounts> importTestCasesOffThread(QPointer<model::AppState> state,
                                                   std::filesystem::path path)
{
    if (!state) co_return ImportCounts{};
    // Taken before the wait, since the user may select another index while the file is being read.
    const Uuid indexID = state->selectedIndex().id;
    // The path is copied, not moved, because applyImport needs its file name for an error message.
    auto imported = co_await readOnPool(path);
    // The state may have been destroyed during the wait; the QPointer is null then, and the parsed
    // questions are dropped.
    if (!state) co_return ImportCounts{};
    co_return applyImport(*state, indexID, path, std::move(imported));
}

}  // namespace lumisk::query
