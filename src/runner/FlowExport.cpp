/*
 * Turns flows into one request file, builds the export tool, runs it on that file and judges the
 * result by exit status and output. exportFlows checks readiness, has writeExportRequest compile
 * the flows during the request's write step, then awaits runExportCLI, whose finished run
 * exportOutcomeOf turns into an outcome. A step that fails ends the chain with a failed outcome.
 * beginExportConsole stands apart: it makes a line callback of the type onConsole takes and a
 * finish callback for the outcome, both sharing one ownership flag.
 */
#include "runner/FlowExport.hpp"

#include <QChar>
#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QLocale>
#include <QPointer>
#include <QTime>
#include <cstdio>
#include <memory>
#include <variant>

#include "flows/FlowCompiler.hpp"
#include "flows/FlowValidation.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "runner/ChildProcess.hpp"
#include "runner/FlowRunFrontEnd.hpp"
#include "runner/FlowRunner.hpp"
#include "runner/PackageLocator.hpp"
#include "runner/RequestFile.hpp"
#include "runner/StreamingLineCollector.hpp"

namespace lumisk::runner {

namespace fs = std::filesystem;

namespace {

ExportOutcome failure(std::string message, std::string rawOutput = {})
{
    return {false, std::move(message), std::move(rawOutput)};
}

// What the request step leaves: the skipped flows' names, or the message that ends the export.
struct PreparedRequest {
    std::vector<std::string> skipped;
    // Empty when the request file was written and the export may go on.
    std::optional<std::string> message;
};

// Sorts each flow into the request or the skipped list, then writes the file. It works on its
// parameters alone and touches no document, because it runs in the request's write step, off the
// GUI thread.
PreparedRequest writeExportRequest(const fs::path& file, const std::vector<model::Flow>& flows,
                                   const std::vector<model::Agent>& agents,
                                   const std::vector<model::ToolDefinition>& tools,
                                   const std::vector<model::RAGIndex>& ragIndexes,
                                   const std::string& packageName, const fs::path& destination,
                                   const std::string& runtimePath)
{
    PreparedRequest prepared;
    wire::WireProjectExportRequest request;
    for (const model::Flow& flow : flows) {
        // Only a finding of error severity holds a flow back; other findings let it through.
        const auto issues = flows::validate(flow, agents, tools);
        const bool hasError = std::any_of(issues.begin(), issues.end(), [](const flows::FlowIssue& issue) {
            return issue.severity == flows::FlowIssue::Severity::error;
        });
        if (hasError) {
            prepared.skipped.push_back(flow.name);
            continue;
        }
        // A flow can pass validation and still not compile; it is then skipped like one with
        // errors. Of three flows, one with an error finding and one that doesn't compile, the
        // request gets one spec and the list two names.
        auto compiled =
            flows::FlowSpecBuilder::build(flow, agents, tools, ragIndexes, {.toolArguments = true});
        if (auto* spec = std::get_if<wire::WireFlowSpec>(&compiled))
            request.flows.push_back(std::move(*spec));
        else
            prepared.skipped.push_back(flow.name);
    }
    // Also reached when the project has no flows. No file is written, and the skipped names are
    // not shown, since exportFlows returns on the message before it would add them.
    if (request.flows.empty()) {
        prepared.message = "No flow is ready to export — fix each flow's issues first (see its Issues tab).";
        return prepared;
    }
    request.packageName = packageName;
    request.destinationDirectory = destination.string();
    request.runtimeSourcePath = runtimePath;
    const Status written = wire::writeRequestFile(file, request);
    if (!written) {
        prepared.message = "Couldn't encode the export request: " + written.error().message();
        return prepared;
    }
    return prepared;
}

}  // namespace

ExportOutcome exportOutcomeOf(int exitStatus, std::string_view standardOutput, std::string_view standardError)
{
    const std::string output = decodeWithReplacement(standardOutput);
    const std::string errors = decodeWithReplacement(standardError);
    ExportOutcome outcome;
    outcome.rawOutput = errors.empty() ? output : output + "\n" + errors;
    // Both conditions are needed: exit status 0 without the marker is a failure, and so is the
    // marker with exit status 1.
    outcome.isSuccess = exitStatus == 0 && output.find(kExportSucceededMarker) != std::string::npos;
    outcome.message = outcome.isSuccess ? "Export succeeded." : "Export failed — see the details below.";
    return outcome;
}

// "3D Tools" is first reduced to "3DTools" and then becomes "P3DTools".
std::string flowPackageName(const std::string& projectName)
{
    std::string name = text::keepAlphanumerics(projectName);
    if (name.empty()) return kFallbackPackageName;
    std::size_t offset = 0;
    // The first code point is tested, not the first byte, so a digit of another script, several
    // bytes long in UTF-8, gets the "P" too. The empty check above must come first, as there would
    // be nothing to decode.
    const char32_t first = text::nextScalar(name, offset);
    if (QChar::isNumber(first)) name.insert(0, "P");
    return name;
}

QCoro::Task<ExportOutcome> runExportCLI(fs::path requestFile, ConsoleCallback onConsole)
{
    // The build's output is part of the tool's run, as when the tool is built and run in one step;
    // it goes with standard error, which is never searched for the marker.
    auto build = std::make_shared<StreamingLineCollector>();
    // Each line is stored with a newline after it; the last newline is taken off again before the
    // text is joined with the tool's own errors.
    auto collectBuild = [build](const std::string& line) {
        build->append(line);
        build->append("\n");
    };
    if (!onConsole) onConsole = [](const std::string&) {};
    auto building = FlowRunner::buildWithConsole(studioCorePackagePath(), kExportProduct,
                                                 std::move(onConsole), collectBuild);
    PreparedProduct built = co_await std::move(building);
    if (auto* error = std::get_if<FlowRunOutcomeError>(&built)) {
        // The prefix is 22 characters long, so substr(22) keeps just the reason: "Couldn't start
        // cmake: not found" becomes "Couldn't launch ExportCLI: not found". The text, the number
        // and the message buildWithConsole gives have to change together.
        if (error->message.rfind("Couldn't start cmake: ", 0) == 0)
            co_return failure("Couldn't launch ExportCLI: " + error->message.substr(22));
        // Any other build error is shown as a tool run that exited with 1 and wrote nothing to
        // standard output, so it comes out as a failure with the build's output as its details.
        co_return exportOutcomeOf(1, "", error->rawOutput);
    }
    auto output = std::make_shared<StreamingLineCollector>();
    auto errors = std::make_shared<StreamingLineCollector>();
    // The tool is handed its request and removes it once read: were the studio killed, the export
    // would go on by itself and nothing else would remove the file. The studio still removes it when
    // the export ends or the studio quits, should the tool not have got that far.
    ChildOptions options;
    options.handedFile = requestFile;
    QPointer<QProcess> process =
        newChildProcess(std::get<fs::path>(built).string(), {requestFile.string()}, options);
    // Both collectors are attached before runToEnd starts the process, so they see its output from
    // the first byte. They are held apart from the process, which runToEnd schedules for deletion,
    // and can still be read afterwards.
    output->drain(*process, QProcess::StandardOutput);
    errors->drain(*process, QProcess::StandardError);
    auto ending = runToEnd(process);
    const ProcessEnd end = co_await std::move(ending);
    if (!end.launched) co_return failure("Couldn't launch ExportCLI: " + end.launchError);
    std::string buildText = build->text();
    if (!buildText.empty() && buildText.back() == '\n') buildText.pop_back();
    const std::string errorText = errors->text();
    // Build output "a" and tool errors "b" give "a", a newline and "b"; when either is empty the
    // other stands alone, without a blank line.
    const std::string standardError =
        buildText.empty() ? errorText : (errorText.empty() ? buildText : buildText + "\n" + errorText);
    co_return exportOutcomeOf(end.exitStatus, output->text(), standardError);
}

QCoro::Task<ExportOutcome> exportFlows(std::vector<model::Flow> flows, std::vector<model::Agent> agents,
                                       std::vector<model::ToolDefinition> tools,
                                       std::vector<model::RAGIndex> ragIndexes, std::string packageName,
                                       fs::path destination, ConsoleCallback onConsole)
{
    auto checking = checkReadiness();
    if (std::optional<std::string> message = co_await std::move(checking)) co_return failure(*message);

    // Lives in this coroutine's frame until the outcome is returned, so the request stays in place
    // for the whole build and run.
    RequestFile request(RequestFile::kExportPrefix);
    // The write step hands back only a message, so the skipped names travel through this shared
    // vector. It is read only after the write has been awaited, which is why it needs no lock.
    auto skipped = std::make_shared<std::vector<std::string>>();
    auto writing = request.write([flows = std::move(flows), agents = std::move(agents),
                                  tools = std::move(tools), ragIndexes = std::move(ragIndexes), packageName,
                                  destination, skipped](const fs::path& file) {
        PreparedRequest prepared = writeExportRequest(file, flows, agents, tools, ragIndexes, packageName,
                                                      destination, runtimePackagePath());
        *skipped = std::move(prepared.skipped);
        return prepared.message;
    });
    if (std::optional<std::string> message = co_await std::move(writing)) co_return failure(*message);

    auto running = runExportCLI(request.path(), std::move(onConsole));
    ExportOutcome outcome = co_await std::move(running);
    // Added to a failed outcome as well as a good one, for example "Export succeeded. (skipped,
    // had errors: Intake, Billing)".
    if (!skipped->empty()) {
        // The names as the user wrote them, with what would hide or turn the message around escaped.
        std::vector<std::string> names;
        for (const std::string& name : *skipped)
            names.push_back(text::quotedValue(name, text::QuoteMarks::none));
        outcome.message += " (skipped, had errors: " + text::joined(names, ", ") + ")";
    }
    co_return outcome;
}

// Not a coroutine itself: the project's data is copied into the other overload's parameters during
// this call, so the returned task doesn't depend on the state.
QCoro::Task<ExportOutcome> exportFlows(const model::AppState& state, fs::path destination,
                                       ConsoleCallback onConsole)
{
    return exportFlows(state.flows(), state.agents(), state.tools(), state.ragIndexes(),
                       flowPackageName(state.project().name), std::move(destination), std::move(onConsole));
}

ExportConsole beginExportConsole(model::AppState& state, const std::string& packageName)
{
    // Whether the console is still the export's: from its start line until a run takes it.
    auto owned = std::make_shared<bool>(!state.isRunningFlow());
    const QPointer<model::AppState> document(&state);
    // Ownership only goes from true to false: once a call finds the document gone or a run going,
    // later calls answer false too, even after that run has ended. A true answer also means the
    // document exists, which is what lets the callbacks below dereference it.
    const auto owns = [owned, document] {
        if (*owned && (!document || document->isRunningFlow())) *owned = false;
        return *owned;
    };
    if (owns()) {
        const std::string time =
            QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat).toStdString();
        state.updateFlowConsoleLines([&](std::vector<model::FlowConsoleLine>& lines) {
            lines.push_back({Uuid::make(),
                             "Export of " + text::quotedName(packageName) + " started at " + time,
                             model::FlowConsoleLine::Kind::info});
        });
    }
    // Started here rather than at the tool's launch, so the closing time includes whatever comes
    // before it, such as the build.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    ExportConsole console;
    console.line = [owns, document](const std::string& line) {
        if (owns()) appendConsoleLine(*document, line);
    };
    // Adds a line on every call while the console is still owned, so it is meant to be called
    // once, with the final outcome.
    console.finish = [owns, document, started](const ExportOutcome& outcome) {
        if (!owns()) return;
        char seconds[64];
        // elapsed() counts milliseconds: 12345 is divided to 12.345 and written with one decimal
        // as 12.3 s.
        std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(started->elapsed()) / 1000.0);
        model::FlowConsoleLine closing{Uuid::make(), {}, model::FlowConsoleLine::Kind::success};
        if (outcome.isSuccess) {
            closing.text = "Finished in " + std::string(seconds) + ": " + outcome.message;
        } else {
            closing.kind = model::FlowConsoleLine::Kind::failure;
            closing.text = "Failed after " + std::string(seconds) + ": " + outcome.message;
        }
        document->updateFlowConsoleLines(
            [&](std::vector<model::FlowConsoleLine>& lines) { lines.push_back(std::move(closing)); });
    };
    return console;
}

}  // namespace lumisk::runner
