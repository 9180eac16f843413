#pragma once
// The files of an exported flow package: the flows of a project as a C++20 CMake library that runs
// them through this runtime (FlowSession.hpp), with no studio in sight.
//
// Layout inside the package folder, NAME being the package name and ID its C++ and CMake spelling
// (codegen::globalIdentifier: ASCII only, a letter before a leading digit, at most kMaxFileStemBytes,
// "_" after a name that C, C++ or CMake keep for themselves), FILE and STEM the file name stems of ID
// and of a class name (codegen::fileStem, at most kMaxFileStemBytes):
//   CMakeLists.txt            library target ID (C++20), linking the runtime copy beside it
//   LumiskRuntime/            the runtime's source files (copied by the export, FlowExport.hpp)
//   include/FILE/FILE.hpp     namespace ID, one class per flow: run(input JSON) for a single-shot
//                             flow, send(message) and reset() for a conversational one; when the
//                             flows call tools, the class Tools with one virtual function per tool
//                             (tools that share a name numbered apart), returning the mock response unless a
//                             program overrides it, which each flow class's constructor takes
//   src/FILE.cpp              the classes over FlowSession
//   src/FlowSpecs.hpp         one accessor per flow for its compiled flow
//   src/specs/STEM.json       a compiled flow's JSON, as data: user text never appears in the C++
//                             sources, and the compiler never parses it, however large the flow
//   src/specs/STEM.cpp        the accessor of one flow's JSON, which the assembler embeds (.incbin)
//   README.md                 each flow with its input and its End cases, and how to point the
//                             classes at a model server
// Class names are UpperCamel forms of the flow names, ASCII, made unique (codegen::uniqueClassNames).
//
// Pure functions; thread-safe.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/wire/WireRecords.hpp"

namespace lumisk::flow {

// Longest stem of a generated file's name, and longest package identifier, in bytes: with its
// extension, and with the prefix and suffix of the temporary name it is first written under, a file
// name stays within a file system's 255 bytes, and so do the names CMake makes of the target
// (lib<ID>.a, CMakeFiles/<ID>.dir, <ID>_autogen).
inline constexpr std::size_t kMaxFileStemBytes = 200;

// Names a package's files are made with.
struct FlowPackageNames {
    std::string packageName;              // the folder's name, as the request gives it
    std::string identifier;               // the namespace and the library target
    std::string fileStem;                 // the header's and the source's name, and the header's folder
    std::vector<std::string> classNames;  // one per flow, in the request's order
    std::vector<std::string> specStems;   // the name of each flow's spec source, unique
    // The functions of the class Tools, one per tool the flows' steps meet, in that order
    // (codegen::uniqueFunctionNames); none when no flow calls a tool.
    std::vector<std::string> toolFunctions;
    // For each flow, the function of each of its tool steps, in the order of toolSteps (FlowTools.hpp).
    std::vector<std::vector<std::size_t>> stepFunctions;
};

// The names for `packageName` and the flows.
FlowPackageNames flowPackageNames(std::string_view packageName, const std::vector<wire::WireFlowSpec>& flows);

// Where a flow can finish: its End nodes in the order a walk from Start meets them (an agent's cases
// in the order it lists them, a branch's "then" before its "otherwise"), each once.
struct FlowEndCase {
    std::string caseName;
    bool carriesOutput = false;
    friend bool operator==(const FlowEndCase&, const FlowEndCase&) = default;
};
std::vector<FlowEndCase> endCases(const wire::WireFlowSpec& flow);

// The file texts. `flows` are in the order of `names.classNames`.
std::string flowPackageManifest(const FlowPackageNames& names);
std::string flowPackageHeader(const FlowPackageNames& names, const std::vector<wire::WireFlowSpec>& flows);
std::string flowPackageSource(const FlowPackageNames& names, const std::vector<wire::WireFlowSpec>& flows);
std::string flowSpecsHeader(const FlowPackageNames& names);
std::string flowPackageReadme(const FlowPackageNames& names, const std::vector<wire::WireFlowSpec>& flows);

// The source of src/specs/STEM.cpp for flow number `flow`: the accessor `className` of namespace
// ID::specs over the bytes of src/specs/STEM.json, which the assembler embeds.
std::string flowSpecSource(const FlowPackageNames& names, std::size_t flow);

}  // namespace lumisk::flow
