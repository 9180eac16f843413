// The knowledge package writer: names, literals, the generated files against golden copies, and
// exporting again. Set LUMISK_UPDATE_GOLDENS=1 to rewrite the golden copies from the writer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "KnowledgePackageFixture.hpp"
#include "lumisk/core/AtomicFile.hpp"
#include "model/AppState.hpp"
#include "query/KnowledgePackageWriter.hpp"
#include "support/TempDir.hpp"

namespace lumisk::query {
namespace {

namespace fs = std::filesystem;
using model::IndexKind;
using testing::packageChunks;
using testing::packageFixtures;
using testing::runtimeSource;

// Every regular file under a folder, by its path relative to the folder.
// The files below `folder`, by relative path; those of its runtime copy only when asked.
std::set<std::string> filesUnder(const fs::path& folder, bool withRuntime = false)
{
    std::set<std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        if (!withRuntime && it->path() == folder / "LumiskRuntime") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) files.insert(fs::relative(it->path(), folder).generic_string());
    }
    return files;
}

// The runtime's source files as a package's copy holds them.
std::set<std::string> runtimeFiles()
{
    std::set<std::string> files;
    for (const std::string& file : filesUnder(runtimeSource(), true)) files.insert("LumiskRuntime/" + file);
    return files;
}

TEST(KnowledgePackageNameTest, NamesFromProjectNames)
{
    struct Case {
        const char* project;
        const char* package;
        const char* identifier;
    };
    const Case cases[] = {
        {"Field Handbook 2", "FieldHandbook2RAG", "FieldHandbook2RAG"},
        {"2024 Notes", "P2024NotesRAG", "P2024NotesRAG"},
        {"3D Guide", "P3DGuideRAG", "P3DGuideRAG"},
        {"!!!", "ProjectRAG", "ProjectRAG"},
        {"", "ProjectRAG", "ProjectRAG"},
        {"Café Notes", "CaféNotesRAG", "Caf_u00E9NotesRAG"},
        {"٣ دفتر", "P٣دفترRAG", "P_u0663_u062F_u0641_u062A_u0631RAG"},  // an Arabic-Indic digit is a number
        {"Ⅻ Rules", "PⅫRulesRAG", "P_u216BRulesRAG"},                   // so is a Roman numeral
        {"𝐀lpha 🚀", "𝐀lphaRAG", "_U0001D400lphaRAG"},                   // beyond U+FFFF; the emoji goes
        {"e\u0301t\u00E9", "e\u0301t\u00E9RAG", "e_u0301t_u00E9RAG"},   // marks stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.project);
        EXPECT_EQ(ragPackageName(c.project), c.package);
        EXPECT_EQ(packageIdentifier(ragPackageName(c.project)), c.identifier);
    }
}

TEST(KnowledgePackageLiteralTest, EscapesEveryControlCharacter)
{
    struct Case {
        std::string text;
        std::string literal;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"plain ünïcødé 日本 🚀", "plain ünïcødé 日本 🚀"},
        {"say \"hi\" \\o/", "say \\\"hi\\\" \\\\o/"},
        {"a\tb\nc\rd\fe\vf\ag\bh", "a\\tb\\nc\\rd\\fe\\vf\\ag\\bh"},
        {"\0"s + "12", "\\00012"},  // a digit after NUL stays a digit
        {"\x01"
         "7f\x1F"
         "F",
         "\\0017f\\037F"},  // no escape swallows the characters after it
        {"del\x7F", "del\\177"},
        {"next\u0085line", "next\\302\\205line"},                  // C1 control
        {"a\u202Eb\u2066c", "a\\342\\200\\256b\\342\\201\\246c"},  // bidirectional overrides and isolates
        {"bad \xFF\xC3 end", "bad \\377\\303 end"},                // ill-formed UTF-8 keeps its bytes
        {"\uFFFD", "\uFFFD"},                                      // a real replacement character is text
        // A '?' after a '?' is escaped: no trigraph forms, whichever character follows.
        {"?\?= ?\?/ ?\?' ?\?( ?\?) ?\?! ?\?< ?\?> ?\?-",
         "?\\?= ?\\?/ ?\\?' ?\\?( ?\\?) ?\\?! ?\\?< ?\\?> ?\\?-"},
        {"?\?\?/", "?\\?\\?/"},       // a run of them
        {"why? ?", "why? ?"},         // apart, they stay
        {"end?\?", "end?\\?"},        // at the end of the literal
        {"?\?\"\\", "?\\?\\\"\\\\"},  // before a quote and a backslash
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(cppStringEscaped(c.text), c.literal);
    }
}

// Each embedding is one string literal: its values in the shortest form that reads back as the
// same double, joined by ", ". Values at the edges of the double range included.
TEST(KnowledgePackageLiteralTest, EmbeddingIsOneTextOfShortestDecimals)
{
    using Limits = std::numeric_limits<double>;
    auto chunks = packageChunks();
    chunks.resize(1);
    chunks[0].chunk.embedding =
        model::Embedding({0.1, 3.0, -0.0, 1e-300, 1e300, -Limits::max(), Limits::denorm_min(),
                          Limits::min() - Limits::denorm_min(), 1e-07, static_cast<double>(0.1f)});
    EXPECT_NE(chunkSliceSources("NotesRAG", chunks)
                  .front()
                  .find(".embedding = \"0.1, 3, -0, 1e-300, 1e+300, -1.7976931348623157e+308, 5e-324, "
                        "2.225073858507201e-308, 1e-07, 0.10000000149011612\"sv},\n    };"),
              std::string::npos);
}

TEST(KnowledgePackageSourceTest, ChunkLinesByCase)
{
    auto chunks = packageChunks();
    // A parent section of 1000 characters packs as 250 tokens; a non-finite embedding is written
    // empty, since no cosine score can be computed against it anyway.
    chunks[1].chunk.parentText = std::string(1000, 'x');
    chunks[2].chunk.embedding = model::Embedding({1.0, std::nan("")});
    const std::string source = chunkSliceSources("NotesRAG", chunks).front();
    EXPECT_NE(source.find(".packText = \"" + std::string(1000, 'x') + "\"sv, .packTokenCount = 250,"),
              std::string::npos);
    EXPECT_NE(source.find(".packTokenCount = 12, .embedding = \"\"sv},\n    };"), std::string::npos);

    const std::vector<std::string> emptySlices = chunkSliceSources("NotesRAG", {});
    ASSERT_EQ(emptySlices.size(), 1u);  // one slice, empty
    const std::string& empty = emptySlices.front();
    EXPECT_NE(empty.find("std::initializer_list<RAGChunk> chunks = {\n    };\n"), std::string::npos);
    EXPECT_EQ(empty.back(), '\n');
    EXPECT_EQ(detectedLanguage({}), "en");
}

// The chunk lines of a slice's text, in order.
std::vector<std::string> chunkLines(const std::string& slice)
{
    std::vector<std::string> lines;
    for (std::size_t at = slice.find("\n        {.id = "); at != std::string::npos;
         at = slice.find("\n        {.id = ", at + 1))
        lines.push_back(slice.substr(at + 1, slice.find('\n', at + 1) - at - 1));
    return lines;
}

// The lines are cut into slices in order, at whichever bound comes first and never within a line;
// the slices' texts differ only in their function's number, which the table's source and the
// manifest name in the same order.
TEST(KnowledgePackageSliceTest, CutsTheLinesInOrderAtEitherBound)
{
    const auto chunks = packageChunks();
    const std::vector<std::string> whole = chunkSliceSources("NotesRAG", chunks);
    ASSERT_EQ(whole.size(), 1u);
    const std::vector<std::string> lines = chunkLines(whole.front());
    ASSERT_EQ(lines.size(), 3u);
    // A slice holding the first two lines, to the byte: an empty slice's text and the two lines.
    const std::size_t twoLines =
        chunkSliceSources("NotesRAG", {}).front().size() + lines[0].size() + lines[1].size() + 2;

    struct Case {
        const char* name;
        ChunkSlicing slicing;
        std::vector<std::size_t> counts;
    };
    const Case cases[] = {
        {"the defaults", {}, {3}},
        {"two chunks", {.chunks = 2}, {2, 1}},
        {"one chunk", {.chunks = 1}, {1, 1, 1}},
        {"two lines' bytes exactly", {.bytes = twoLines}, {2, 1}},
        {"a byte less", {.bytes = twoLines - 1}, {1, 2}},
        {"fewer bytes than any line", {.bytes = 1}, {1, 1, 1}},
        {"both bounds, chunks first", {.chunks = 1, .bytes = twoLines}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> slices = chunkSliceSources("NotesRAG", chunks, c.slicing);
        std::vector<std::size_t> counts;
        std::vector<std::string> joined;
        for (std::size_t i = 0; i < slices.size(); ++i) {
            const std::vector<std::string> held = chunkLines(slices[i]);
            counts.push_back(held.size());
            joined.insert(joined.end(), held.begin(), held.end());
            const std::string function = "ragChunkSlice" + std::to_string(i + 1) + "()\n{";
            EXPECT_NE(slices[i].find(function), std::string::npos) << function;
            if (held.size() > 1) {
                EXPECT_LE(slices[i].size(), c.slicing.bytes);
            }
            EXPECT_EQ(slices[i].back(), '\n');
        }
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(joined, lines);
    }

    const std::string table = chunkTableSource("NotesRAG", 3);
    EXPECT_NE(table.find("std::span<const RAGChunk> ragChunkSlice1();\n"
                         "std::span<const RAGChunk> ragChunkSlice2();\n"
                         "std::span<const RAGChunk> ragChunkSlice3();\n"),
              std::string::npos);
    EXPECT_NE(table.find("ChunkTable table({ragChunkSlice1(), ragChunkSlice2(), ragChunkSlice3()});"),
              std::string::npos);
    EXPECT_NE(packageManifest("NotesRAG", 3)
                  .find("  src/Chunks.hpp\n  src/Chunks.cpp\n  src/Chunks2.cpp\n  src/Chunks3.cpp\n"
                        "  src/ChunkTable.cpp\n"),
              std::string::npos);
}

// Exports the small index for each kind and compares every file with the golden copies: the files
// every kind shares in common/, the two main files in <kind>/. Spotlight writes the keyword package.
TEST(KnowledgePackageGoldenTest, EveryFileMatchesItsGoldenCopy)
{
    const bool update = std::getenv("LUMISK_UPDATE_GOLDENS") != nullptr;
    const fs::path goldens = packageFixtures();
    const std::set<std::string> mainFiles{"include/Caf_u00E9NotesRAG/Caf_u00E9NotesRAG.hpp",
                                          "src/Caf_u00E9NotesRAG.cpp"};
    struct Case {
        IndexKind kind;
        const char* folder;
    };
    for (const Case& c : {Case{IndexKind::keyword, "keyword"}, Case{IndexKind::vector, "vector"},
                          Case{IndexKind::hybrid, "hybrid"}, Case{IndexKind::spotlight, "keyword"}}) {
        SCOPED_TRACE(c.folder);
        test::TempDir dir;
        model::BuildSettings settings;
        settings.index = c.kind;
        settings.topK = 4.9;  // truncated toward zero
        settings.contextBudget = 1500;
        auto folder = writeRAGPackage(ragPackageName("Café Notes"), dir.path(), settings, packageChunks(),
                                      runtimeSource());
        ASSERT_TRUE(folder) << folder.error().message();
        EXPECT_EQ(*folder, dir.path() / "CaféNotesRAG");

        std::set<std::string> written = filesUnder(*folder);
        EXPECT_EQ(written.erase(std::string(kKnowledgePackageMarker)), 1u);  // lists what it wrote
        EXPECT_EQ(written,
                  (std::set<std::string>{"CMakeLists.txt", "src/Chunks.cpp", "src/Chunks.hpp",
                                         "src/ChunkTable.cpp", "src/KeywordIndex.hpp", "src/VectorIndex.hpp",
                                         *mainFiles.begin(), *mainFiles.rbegin()}));
        // The package carries the runtime it builds on, so that it needs no runtime installed.
        std::set<std::string> carried = filesUnder(*folder, true);
        for (const std::string& file : written) carried.erase(file);
        carried.erase(std::string(kKnowledgePackageMarker));
        EXPECT_EQ(carried, runtimeFiles());
        for (const std::string& file : written) {
            SCOPED_TRACE(file);
            const fs::path golden = goldens / (mainFiles.count(file) ? c.folder : "common") / file;
            const std::string text = test::readFile(*folder / file);
            if (update && c.kind != IndexKind::spotlight) {
                fs::create_directories(golden.parent_path());
                ASSERT_TRUE(writeFileAtomically(golden, text));
            }
            EXPECT_EQ(text, test::readFile(golden));
            EXPECT_EQ(!text.empty() && text.back() == '\n',
                      file == "src/Chunks.cpp" || file == "src/ChunkTable.cpp");
        }
    }
}

TEST(KnowledgePackageWriteTest, ExportingAgainReplacesTheFilesAndKeepsOthers)
{
    test::TempDir dir;
    model::BuildSettings settings;
    settings.index = IndexKind::hybrid;
    // First a slice per chunk, then one slice: the slices after it go with the export that made them.
    ASSERT_TRUE(writeRAGPackage("NotesRAG", dir.path(), settings, packageChunks(), runtimeSource(),
                                ChunkSlicing{.chunks = 1}));
    const fs::path folder = dir.path() / "NotesRAG";
    ASSERT_TRUE(fs::exists(folder / "src/Chunks3.cpp"));
    ASSERT_FALSE(fs::exists(folder / "src/Chunks4.cpp"));
    dir.write("NotesRAG/README.md", "mine");
    // A source file of an earlier runtime would be compiled with the new one: the copy is replaced whole.
    dir.write("NotesRAG/LumiskRuntime/src/Retired.cpp", "int retired;");

    settings.index = IndexKind::keyword;
    settings.topK = 3;
    auto chunks = packageChunks();
    chunks.resize(1);
    ASSERT_TRUE(writeRAGPackage("NotesRAG", dir.path(), settings, chunks, runtimeSource()));

    EXPECT_EQ(test::readFile(folder / "src/Chunks.cpp"), chunkSliceSources("NotesRAG", chunks).front());
    EXPECT_EQ(test::readFile(folder / "src/ChunkTable.cpp"), chunkTableSource("NotesRAG", 1));
    EXPECT_EQ(test::readFile(folder / "CMakeLists.txt"), packageManifest("NotesRAG", 1));
    EXPECT_EQ(test::readFile(folder / "src/NotesRAG.cpp"), mainSource("NotesRAG", IndexKind::keyword, "en"));
    EXPECT_NE(test::readFile(folder / "include/NotesRAG/NotesRAG.hpp").find("int topK = 3)"),
              std::string::npos);
    EXPECT_EQ(test::readFile(folder / "README.md"), "mine");
    // The eight files, the marker and the README; no temporary left over.
    EXPECT_EQ(filesUnder(folder).size(), 10u);
    EXPECT_EQ(filesUnder(folder, true).size(), 10u + runtimeFiles().size());
    EXPECT_FALSE(fs::exists(folder / "LumiskRuntime/src/Retired.cpp"));
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.insert(entry.path().filename().string());
    EXPECT_EQ(entries, (std::set<std::string>{".lumisk-knowledge-package", "CMakeLists.txt", "LumiskRuntime",
                                              "README.md", "include", "src"}));
}

TEST(KnowledgePackageWriteTest, WritesNothingWithoutARuntimeToCarry)
{
    test::TempDir dir;
    const fs::path empty = dir.path() / "empty";
    fs::create_directories(empty);
    for (const fs::path& runtime : {fs::path(), empty, dir.path() / "missing"}) {
        SCOPED_TRACE(runtime.string());
        auto folder =
            writeRAGPackage("NotesRAG", dir.path() / "out", model::BuildSettings{}, packageChunks(), runtime);
        ASSERT_FALSE(folder);
        EXPECT_NE(folder.error().message().find("holds no CMakeLists.txt"), std::string::npos)
            << folder.error().message();
        EXPECT_FALSE(fs::exists(dir.path() / "out"));  // nothing written
    }
}

// The entries of a folder, by name.
std::set<std::string> entriesOf(const fs::path& folder)
{
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.insert(entry.path().filename().string());
    return entries;
}

// A failure part-way (here the runtime copy, written last, is past the copy's limits) leaves no part
// of a new package, and an earlier one as it was; a name whose files would be past the file system's
// limit is refused before anything is written.
TEST(KnowledgePackageWriteTest, AFailedExportLeavesNoPartOfThePackage)
{
    test::TempDir dir;
    fs::path deep = dir.path() / "deep-runtime";
    fs::create_directories(deep);
    dir.write("deep-runtime/CMakeLists.txt", "project(LumiskRuntime)");
    for (int level = 0; level < 40; ++level) deep /= "d";
    fs::create_directories(deep);
    std::ofstream(deep / "x.cpp") << "int x;";

    const fs::path out = dir.path() / "out";
    auto failed = writeRAGPackage("NotesRAG", out, model::BuildSettings{}, packageChunks(),
                                  dir.path() / "deep-runtime");
    ASSERT_FALSE(failed);
    EXPECT_EQ(entriesOf(out), std::set<std::string>{});

    ASSERT_TRUE(writeRAGPackage("NotesRAG", out, model::BuildSettings{}, packageChunks(), runtimeSource()));
    const std::string header = test::readFile(out / "NotesRAG/include/NotesRAG/NotesRAG.hpp");
    model::BuildSettings other;
    other.topK = 3;
    auto chunks = packageChunks();
    chunks.resize(1);
    failed = writeRAGPackage("NotesRAG", out, other, chunks, dir.path() / "deep-runtime");
    ASSERT_FALSE(failed);
    EXPECT_EQ(entriesOf(out), std::set<std::string>{"NotesRAG"});
    EXPECT_EQ(test::readFile(out / "NotesRAG/include/NotesRAG/NotesRAG.hpp"), header);
    EXPECT_EQ(test::readFile(out / "NotesRAG/src/Chunks.cpp"),
              chunkSliceSources("NotesRAG", packageChunks()).front());
    EXPECT_EQ(filesUnder(out / "NotesRAG", true).size(), 9u + runtimeFiles().size());

    // The longest name that fits, and one letter more; 35 Chinese letters are 210 bytes as C++.
    const std::string longest(kMaxPackageIdentifierBytes, 'a');
    ASSERT_TRUE(writeRAGPackage(longest, out, model::BuildSettings{}, packageChunks(), runtimeSource()));
    std::string chinese;
    for (int i = 0; i < 35; ++i) chinese += "\u4E2D";
    for (const std::string& name : {longest + "a", chinese + "RAG"}) {
        SCOPED_TRACE(name.size());
        const fs::path fresh = dir.path() / "fresh";
        auto refused = writeRAGPackage(name, fresh, model::BuildSettings{}, packageChunks(), runtimeSource());
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message().find("more than the 206 bytes"), std::string::npos)
            << refused.error().message();
        EXPECT_FALSE(fs::exists(fresh));
    }
}

TEST(KnowledgePackageWriteTest, FailsWhenTheFolderCannotBeMade)
{
    test::TempDir dir;
    const fs::path blocker = dir.write("NotesRAG", "a file where the package folder would go");
    auto folder =
        writeRAGPackage("NotesRAG", dir.path(), model::BuildSettings{}, packageChunks(), runtimeSource());
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().message().find("NotesRAG"), std::string::npos);
    EXPECT_EQ(test::readFile(blocker), "a file where the package folder would go");
}

// The export takes the project's name, the current variant's settings and the selected index's
// chunks, and changes nothing in the project.
TEST(KnowledgePackageWriteTest, ExportsTheSelectedIndex)
{
    model::AppState state;
    model::Project project = state.project();
    project.name = "3D Guide";
    state.setProject(project);
    model::SourceDocument source;
    model::ChunkList chunks;
    for (const model::ChunkEntry& entry : packageChunks()) chunks.push_back(entry.chunk);
    state.updateSelectedIndex([&](model::RAGIndex& index) {
        index.sources.push_back(source);
        index.chunksByDocument[source.id] = chunks;
    });
    model::Variant variant = state.currentVariant();
    variant.settings.index = IndexKind::vector;
    state.updateCurrentVariant(variant);

    test::TempDir dir;
    int changes = 0;
    QObject::connect(&state, &model::AppState::changed, [&] { ++changes; });
    auto folder = exportPackage(state, dir.path(), runtimeSource());
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(*folder, dir.path() / "P3DGuideRAG");
    EXPECT_EQ(test::readFile(*folder / "src/Chunks.cpp"),
              chunkSliceSources("P3DGuideRAG", state.currentChunks()).front());
    EXPECT_EQ(test::readFile(*folder / "src/P3DGuideRAG.cpp"),
              mainSource("P3DGuideRAG", IndexKind::vector, detectedLanguage(state.currentChunks())));
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace lumisk::query
