#pragma once
// The flow package export: every flow of the project that is ready (no error finding, compiles) is
// compiled into one export request file (0600, in the temp folder), and the export tool ExportCLI,
// built from the studio-core package like the runner, writes the C++ package into the folder the
// user chose. The studio never writes into that folder itself. One ExportOutcome comes back; every
// failure is an outcome, never an exception.
//
// The tool's output is decoded with replacement characters, so output that is not valid UTF-8
// still shows, and still carries the success marker ("EXPORT_SUCCEEDED" on standard output; standard
// error, where the build's output goes too, is never searched for it).
//
// GUI thread; the tool, its build and the file work run off it.

#include <QCoro/QCoroTask>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/AgentRecords.hpp"
#include "model/AppState.hpp"
#include "model/FlowRecords.hpp"
#include "model/RAGIndex.hpp"
#include "runner/FlowRunner.hpp"

namespace lumisk::runner {

struct ExportOutcome {
    bool isSuccess = false;
    std::string message;    // one line for the user
    std::string rawOutput;  // the tool's output; empty when it never ran

    friend bool operator==(const ExportOutcome&, const ExportOutcome&) = default;
};

inline constexpr const char* kExportSucceededMarker = "EXPORT_SUCCEEDED";
inline constexpr const char* kFallbackPackageName = "LumiskProject";

// Exports the flows (in project order) with the project's agents, tools and indexes. The export
// tool's build gives onConsole the lines a first run's build gives (FlowRunner::buildWithConsole).
QCoro::Task<ExportOutcome> exportFlows(std::vector<model::Flow> flows, std::vector<model::Agent> agents,
                                       std::vector<model::ToolDefinition> tools,
                                       std::vector<model::RAGIndex> ragIndexes, std::string packageName,
                                       std::filesystem::path destination, ConsoleCallback onConsole = {});

// The same for a document: its flows, agents, tools and indexes, the package named after the project.
QCoro::Task<ExportOutcome> exportFlows(const model::AppState& state, std::filesystem::path destination,
                                       ConsoleCallback onConsole = {});

// Builds the export tool (serialised with every other build of the package), with its console
// lines, and runs it on the request file.
QCoro::Task<ExportOutcome> runExportCLI(std::filesystem::path requestFile, ConsoleCallback onConsole = {});

// An export's lines in the document's console (the flow debug area's Console tab), after what is
// there: "Export of “<package>” started at <time>", the lines given to `line` (the tool's build), and
// a closing "Finished in N.N s: <message>" or "Failed after N.N s: <message>", as a run closes. A run owns
// the console: begun while one goes, or once one starts, the export writes nothing more. Both hold the
// document weakly. GUI thread.
struct ExportConsole {
    ConsoleCallback line;
    std::function<void(const ExportOutcome& outcome)> finish;
};
ExportConsole beginExportConsole(model::AppState& state, const std::string& packageName);

// The outcome of a tool that exited with `exitStatus` after writing these bytes (its build's output
// comes first in standard error).
ExportOutcome exportOutcomeOf(int exitStatus, std::string_view standardOutput,
                              std::string_view standardError);

// The project name's letters, marks and digits of any script; "LumiskProject" when none is left;
// "P" in front when it begins with a digit.
std::string flowPackageName(const std::string& projectName);

}  // namespace lumisk::runner
