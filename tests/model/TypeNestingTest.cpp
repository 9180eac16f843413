/*
 * Drives property types up to the nesting bound and past it, and checks that writing and reading
 * agree on where it lies. deepProperty builds the nested type, a Place puts it into one slot of a
 * sample project, and the project then goes to disk and back. Saving and encodeProjectFile apply
 * the writer's check. To reach the reader's own check, the tests call encodeProject and
 * writePropertyList directly, which let the deeper type through.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SampleProject.hpp"
#include "model/ProjectFile.hpp"
#include "model/PropertyList.hpp"
#include "support/TempDir.hpp"

namespace lumisk::model {
namespace {

using wire::kMaxPropertyKindDepth;

// A property whose kind spans `levels` levels, through objects of one property or arrays of arrays.
AgentProperty deepProperty(std::size_t levels, bool throughArrays)
{
    // The innermost string already counts as one level, so the loop starts at 1: three levels
    // through arrays are an array of arrays of strings, made by two wraps.
    PropertyKind kind = PropertyKind::string();
    // Each round moves the kind into its wrapper and assigns the result back, so the moved-from
    // value is replaced before it is used again.
    for (std::size_t i = 1; i < levels; ++i)
        kind = throughArrays ? PropertyKind::array(std::move(kind))
                             : PropertyKind::object({AgentProperty{Uuid::make(), "inner", std::move(kind),
                                                                   std::nullopt, false}});
    return AgentProperty{Uuid::make(), "deep", std::move(kind), std::nullopt, false};
}

// One slot that can hold a property, with the name used in failure messages. The setters index
// straight into the sample project, so it needs at least two agents, one tool and two flows.
struct Place {
    const char* name;
    std::function<void(PersistedProject&, AgentProperty)> put;
};

const std::vector<Place>& places()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The output slots replace the whole output with an object of this one property, the
    // others append to an existing list. A new slot for properties in the project needs a row
    // here.
    static const std::vector<Place> all{
        {"agent output",
         [](PersistedProject& p, AgentProperty d) { p.agents[0].output = AgentOutputKind::object({d}); }},
        {"agent input", [](PersistedProject& p, AgentProperty d) { p.agents[1].input.push_back(d); }},
        {"tool arguments", [](PersistedProject& p, AgentProperty d) { p.tools[0].arguments.push_back(d); }},
        {"tool output",
         [](PersistedProject& p, AgentProperty d) { p.tools[0].output = AgentOutputKind::object({d}); }},
        {"flow start input",
         [](PersistedProject& p, AgentProperty d) { p.flows[0].startInput.push_back(d); }},
        {"flow context", [](PersistedProject& p, AgentProperty d) { p.flows[1].contextFields.push_back(d); }},
    };
    return all;
}

// What a project holds at the reader's bound it saves and opens again; one level past it, the save
// is refused and leaves the file as it was, and a file written past it anyway is refused for its
// nesting, naming the outermost type, not as a damaged file.
TEST(TypeNesting, TheFileHoldsWhatTheReaderReadsAndTheWriterRefusesMore)
{
    lumisk::test::TempDir dir;
    for (const Place& place : places()) {
        for (const bool throughArrays : {false, true}) {
            // Takes both sides of the bound. With the 64 levels the messages quote, that means 64
            // must pass and 65 must fail, for objects and arrays alike.
            for (const std::size_t levels : {kMaxPropertyKindDepth, kMaxPropertyKindDepth + 1}) {
                const std::string row = std::string(place.name) +
                                        (throughArrays ? ", arrays, " : ", objects, ") +
                                        std::to_string(levels) + " levels";
                PersistedProject project = test::makeSampleProject();
                place.put(project, deepProperty(levels, throughArrays));
                const auto path = dir.file("Deep.lumisk");
                // Puts a valid file in place first, so that a refused save has something to leave
                // alone. Its bytes are kept for the comparison further down.
                ASSERT_TRUE(writeProjectFile(path, test::makeSampleProject())) << row;
                const std::string before = lumisk::test::readFile(path);

                const Replacement saved = saveProjectFile(path, project, std::nullopt);
                if (levels <= kMaxPropertyKindDepth) {
                    ASSERT_TRUE(saved.status.ok()) << row << ": " << saved.status.error().message();
                    auto read = readProjectFile(path);
                    ASSERT_TRUE(read) << row << ": " << read.error().message();
                    // Compares the three lists that the slots write to. The ids match because the
                    // project that was saved is also the one compared.
                    EXPECT_EQ(read->agents, project.agents) << row;
                    EXPECT_EQ(read->tools, project.tools) << row;
                    EXPECT_EQ(read->flows, project.flows) << row;
                    // What follows applies only to the row one level past the bound.
                    continue;
                }
                ASSERT_FALSE(saved.status.ok()) << row;
                const std::string refusal = saved.status.error().message();
                EXPECT_NE(refusal.find("\u201cdeep\u201d"), std::string::npos) << row << ": " << refusal;
                EXPECT_NE(refusal.find("nests deeper than 64 levels."), std::string::npos)
                    << row << ": " << refusal;
                EXPECT_NE(refusal.find("the file on disk is unchanged"), std::string::npos) << row;
                // The size limit keeps the message from spelling out each of the nested levels.
                EXPECT_LT(refusal.size(), 300u) << row << ": " << refusal;
                EXPECT_EQ(lumisk::test::readFile(path), before) << row;
                // The encoder refuses by itself, before any file is involved.
                EXPECT_FALSE(encodeProjectFile(project)) << row;

                // Written past the writer's check, as another program might.
                const auto bytes = writePropertyList(encodeProject(project));
                ASSERT_TRUE(bytes) << row;
                const auto crafted = dir.write("Crafted.lumisk", *bytes);
                const auto read = readProjectFile(crafted);
                ASSERT_FALSE(read) << row;
                const std::string message = read.error().message();
                // The error has to be told apart by kind: too deep, not too large, and not the
                // general message for a damaged format.
                EXPECT_TRUE(isNestedTooDeepToOpen(read.error())) << row << ": " << message;
                EXPECT_FALSE(isTooLargeToOpen(read.error())) << row;
                EXPECT_EQ(message.find("isn't in the correct format"), std::string::npos)
                    << row << ": " << message;
                EXPECT_LT(message.size(), 300u) << row << ": " << message;
            }
        }
    }
}

// The refusal names the outermost type by its path, however deep the nesting goes past the bound.
TEST(TypeNesting, TheReadersRefusalNamesTheOutermostType)
{
    lumisk::test::TempDir dir;
    PersistedProject project = test::makeSampleProject();
    // 200 levels is far past the bound, so a path that followed the nesting down would be much
    // longer than the one expected below.
    project.agents[0].output = AgentOutputKind::object({deepProperty(200, false)});
    const auto bytes = writePropertyList(encodeProject(project));
    ASSERT_TRUE(bytes);
    const auto read = readProjectFile(dir.write("Deeper.lumisk", *bytes));
    ASSERT_FALSE(read);
    // Compares the whole message. The path reads from the outside in: first agent, its object
    // output, the first property in that object, and that property's kind, where it stops.
    EXPECT_EQ(read.error().message(),
              "The file \"Deeper.lumisk\"" + std::string(kNestedTooDeepToOpen) +
                  " Data corrupted at agents[0].output.object._0[0].kind: Property types are nested deeper "
                  "than 64 levels.");
}

}  // namespace
}  // namespace lumisk::model
