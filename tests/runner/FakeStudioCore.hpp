#pragma once
// A stand-in studio-core package for the bridge's tests: a CMake project whose StudioCLI target
// copies a shell script into place, so that the real build commands run in a second. The script
// runs its "request file" as a shell script, so each test writes what the runner does. Every build
// appends a line to builds.log.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lumisk/core/Uuid.hpp"
#include "runner/FlowRunner.hpp"
#include "runner/PackageLocator.hpp"
#include "support/TempDir.hpp"

namespace lumisk::test {

class FakeStudioCore {
public:
    // `runnerScript`: the fake StudioCLI's script; by default it runs its request file as a script.
    explicit FakeStudioCore(const std::string& runnerScript = "#!/bin/sh\nexec /bin/sh \"$1\"\n")
    {
        namespace fs = std::filesystem;
        write("CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.25)\n"
              "project(FakeStudioCore NONE)\n"
              "add_custom_target(StudioCLI ALL\n"
              "  COMMAND ${CMAKE_COMMAND} -P ${CMAKE_SOURCE_DIR}/build-step.cmake\n"
              "  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/fake-runner.sh "
              "${CMAKE_BINARY_DIR}/StudioCLI)\n"
              "add_custom_target(ExportCLIStep\n"
              "  COMMAND ${CMAKE_COMMAND} -E echo \"   packing the export tool\")\n"
              "add_custom_target(ExportCLI\n"
              "  COMMAND ${CMAKE_COMMAND} -P ${CMAKE_SOURCE_DIR}/export-gate.cmake\n"
              "  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/fake-export.sh "
              "${CMAKE_BINARY_DIR}/ExportCLI)\n"
              "add_dependencies(ExportCLI ExportCLIStep)\n");
        write("build-step.cmake",
              "file(APPEND \"${CMAKE_CURRENT_LIST_DIR}/builds.log\" \"built\\n\")\n"
              "message(\"   compiling\\t\\t\")\n"
              "message(\"   \")\n");
        // With LUMISK_TEST_EXPORT_BUILD_GATE set, the export tool's build waits after its first step
        // until that file exists: a build under way.
        write("export-gate.cmake",
              "if(DEFINED ENV{LUMISK_TEST_EXPORT_BUILD_GATE})\n"
              "  while(NOT EXISTS \"$ENV{LUMISK_TEST_EXPORT_BUILD_GATE}\")\n"
              "    execute_process(COMMAND sleep 0.05)\n"
              "  endwhile()\n"
              "endif()\n");
        write("fake-runner.sh", runnerScript);
        // The export tool: with LUMISK_TEST_EXPORT_SCRIPT set it keeps its request and runs that script,
        // else it runs its request file as a script.
        write("fake-export.sh",
              "#!/bin/sh\n"
              "if [ -n \"$LUMISK_TEST_EXPORT_SCRIPT\" ]; then\n"
              "  cp \"$1\" \"$LUMISK_TEST_CAPTURE\"\n"
              "  exec /bin/sh \"$LUMISK_TEST_EXPORT_SCRIPT\"\n"
              "fi\n"
              "exec /bin/sh \"$1\"\n");
        fs::permissions(path() / "fake-export.sh", fs::perms::owner_all);
        fs::permissions(path() / "fake-runner.sh", fs::perms::owner_all);
        setenv("LUMISK_STUDIO_CORE_PATH", path().c_str(), 1);
        setenv("LUMISK_RUNTIME_PATH", temp_.path().c_str(), 1);
        runner::resetPackageLocatorForTesting(std::vector<runner::ProbeCommand>{{"true", {}}});
        runner::FlowRunner::forgetPreparedCLIForTesting();
    }
    ~FakeStudioCore()
    {
        unsetenv("LUMISK_STUDIO_CORE_PATH");
        unsetenv("LUMISK_RUNTIME_PATH");
        runner::resetPackageLocatorForTesting();
        runner::FlowRunner::forgetPreparedCLIForTesting();
    }

    std::filesystem::path path() const { return temp_.path() / "LumiskStudioCore"; }
    std::filesystem::path runner() const { return path() / ".build/debug/StudioCLI"; }
    int builds() const
    {
        std::ifstream in(path() / "builds.log");
        int count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }
    void write(const std::string& name, const std::string& text) const
    {
        std::filesystem::create_directories((path() / name).parent_path());
        std::ofstream(path() / name, std::ios::binary) << text;
    }
    // Writes a "request file" holding the script the fake runner runs.
    static runner::RequestWriter request(std::string body)
    {
        return [body = std::move(body)](const std::filesystem::path& file) -> std::optional<std::string> {
            std::ofstream(file, std::ios::binary) << body;
            return std::nullopt;
        };
    }

private:
    TempDir temp_;
};

}  // namespace lumisk::test
