/*
 * Tests saving and loading of projects by sending them through the encoder, the property list
 * writer and the decoder, then comparing records or error messages. Round trips start from a
 * sample or an enlarged project and compare field by field. Refusal tests encode the sample to a
 * value tree, change one spot through small lookup helpers, write the tree to bytes and decode
 * those, so the damage passes through the byte format too. Other tests build older layouts by hand
 * or use real files in a temporary folder. Tests share no state; each builds its own project and
 * folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "SampleProject.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"
#include "model/ProjectFile.hpp"
#include "model/PropertyList.hpp"
#include "model/RecordCoding.hpp"
#include "support/PropertyListBytes.hpp"
#include "support/TempDir.hpp"

namespace lumisk::model {
namespace {

using test::makeSampleProject;
using text::kQuotedValueLimit;
using wire::Value;

// Compares field by field instead of as whole records, so a failure names the field that was lost.
// Being a void helper, it can use ASSERT, but that ends only this function: the calling test
// carries on after it.
void expectSameSources(const std::vector<PersistedSourceDocument>& a,
                       const std::vector<PersistedSourceDocument>& b)
{
    // Must be an ASSERT: with lists of different length the loop would index past the end of b.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].id, b[i].id);
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].type, b[i].type);
        EXPECT_EQ(a[i].pageCount, b[i].pageCount);
        EXPECT_EQ(a[i].chunkCount, b[i].chunkCount);
        EXPECT_EQ(a[i].tokenCount, b[i].tokenCount);
        EXPECT_EQ(a[i].status, b[i].status);
        EXPECT_EQ(a[i].bookmarkData, b[i].bookmarkData);
        EXPECT_EQ(a[i].pastedText, b[i].pastedText);
    }
}

// The order of arguments matters: a is the project that was written, b the one that was read. Only
// b's version is checked, against the fixed 2, so a's version is never looked at.
void expectSameProject(const PersistedProject& a, const PersistedProject& b)
{
    EXPECT_EQ(b.formatVersion, 2);
    EXPECT_EQ(a.project.name, b.project.name);
    EXPECT_EQ(a.project.lastBuiltDescription, b.project.lastBuiltDescription);
    EXPECT_EQ(a.project.lastBuildFinishedAt, b.project.lastBuildFinishedAt);
    EXPECT_EQ(a.project.lastBuiltSettings, b.project.lastBuiltSettings);
    // Stops here when the counts differ, since the loop indexes b with a's count. The selection,
    // agents, tools and flows below then go unchecked.
    ASSERT_EQ(a.ragIndexes.size(), b.ragIndexes.size());
    for (std::size_t i = 0; i < a.ragIndexes.size(); ++i) {
        const auto& x = a.ragIndexes[i];
        const auto& y = b.ragIndexes[i];
        EXPECT_EQ(x.id, y.id);
        EXPECT_EQ(x.name, y.name);
        expectSameSources(x.sources, y.sources);
        EXPECT_EQ(x.chunksByDocument, y.chunksByDocument);
        EXPECT_EQ(x.variants, y.variants);
        EXPECT_EQ(x.selectedVariantID, y.selectedVariantID);
        EXPECT_EQ(x.selectedSourceID, y.selectedSourceID);
        EXPECT_EQ(x.testQuestions, y.testQuestions);
        EXPECT_EQ(x.playgroundQuestion, y.playgroundQuestion);
    }
    EXPECT_EQ(a.selectedRAGIndexID, b.selectedRAGIndexID);
    EXPECT_EQ(a.agents, b.agents);
    EXPECT_EQ(a.tools, b.tools);
    EXPECT_EQ(a.selectedNavigatorItem, b.selectedNavigatorItem);
    EXPECT_EQ(a.flows, b.flows);
}

TEST(ProjectFile, RoundTripsThroughThePropertyList)
{
    const PersistedProject original = makeSampleProject();
    auto bytes = encodeProjectFile(original);
    ASSERT_TRUE(bytes) << bytes.error().message();
    // The eight bytes that open a binary property list, format name plus version; an XML property
    // list would fail here.
    EXPECT_EQ(bytes->substr(0, 8), "bplist00");
    auto read = decodeProjectFile(*bytes);
    ASSERT_TRUE(read) << read.error().message();
    expectSameProject(original, *read);
}

// Goes from the value tree to JSON and back without the property list code. When this passes and
// the property list round trip fails, the fault lies in the byte format and not in the mapping
// between records and tree.
TEST(ProjectFile, RoundTripsThroughJson)
{
    const PersistedProject original = makeSampleProject();
    const std::string json = wire::toJson(encodeProject(original));
    auto tree = wire::parseJson(json);
    ASSERT_TRUE(tree) << tree.error().message();
    auto read = decodeProject(*tree);
    ASSERT_TRUE(read) << read.error().message();
    expectSameProject(original, *read);
}

TEST(ProjectFile, IsReadByAnIndependentReader)
{
    // The shell's exit status is non-zero both when python3 is absent and when plistlib can't be
    // imported; either way the test is skipped, not failed.
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is missing";
    lumisk::test::TempDir dir;
    const auto path = dir.file("Field Guide.lumisk");
    ASSERT_TRUE(writeProjectFile(path, makeSampleProject()));
    // The single quotes keep the path one shell argument, which it needs because the file name has
    // a space. A path with an apostrophe in it would end the quoting early.
    const std::string command =
        "python3 '" LUMISK_TEST_SUPPORT_DIR "/check_project_file.py' '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// Reads the sample's value tree, lets a test damage it, and decodes the result.
Result<PersistedProject> decodeDamaged(const std::function<void(wire::Object& root)>& damage)
{
    // Encoded anew on each call, so the damage of one case can't reach the next.
    Value root = encodeProject(makeSampleProject());
    damage(root.asObject());
    // A tree the writer refuses comes back as an error as well. To a caller that expects a refusal
    // it looks the same as one by the decoder, except for the message, so tests compare at least a
    // part of that.
    auto bytes = writePropertyList(root);
    if (!bytes) return bytes.error();
    return decodeProjectFile(*bytes);
}

// Searches in order and returns a reference into the object, so a test can assign through it.
// Adding or erasing members of the same object may move them and leave the reference dangling:
// finish with it first.
Value& member(wire::Object& object, std::string_view key)
{
    for (auto& [k, v] : object)
        if (k == key) return v;
    // Throwing makes a misspelled or renamed key fail the test. Were the tree left as it was, a
    // test of tolerated damage could pass without having damaged anything.
    throw std::runtime_error("no key " + std::string(key));
}

// Unlike member, it accepts a key that isn't there and then changes nothing, so a misspelled key
// here goes unnoticed by itself.
void eraseKey(wire::Object& object, std::string_view key)
{
    std::erase_if(object, [&](const auto& pair) { return pair.first == key; });
}

// Relies on the sample holding at least one index; element 0 is taken unchecked.
wire::Object& firstIndex(wire::Object& root)
{
    return member(root, "ragIndexes").asArray()[0].asObject();
}

TEST(ProjectFile, RefusesBadFilesWithAClearError)
{
    // Lives for the whole test because the truncated case captures it by reference and decodes a
    // view into its first half.
    const std::string good = *encodeProjectFile(makeSampleProject());
    struct Case {
        const char* name;
        std::function<Result<PersistedProject>()> read;
        // An empty string is found at position 0 of any message, so the truncated case asks only
        // for a refusal, whatever its words.
        const char* expected;  // a part of the error message
    };
    const Case cases[] = {
        {"empty", [] { return decodeProjectFile(""); }, "property list"},
        {"truncated", [&] { return decodeProjectFile(std::string_view(good).substr(0, good.size() / 2)); },
         ""},
        {"not a property list", [] { return decodeProjectFile("{\"formatVersion\": 2}"); }, "property list"},
        {"formatVersion of the wrong type",
         [] { return decodeDamaged([](auto& root) { member(root, "formatVersion") = Value("two"); }); },
         "formatVersion"},
        {"a union with two keys",
         [] {
             return decodeDamaged([](auto& root) {
                 // The stored status already has the one key that names its case, so appending a
                 // second makes the union ambiguous. The decoder has to refuse it, not pick one.
                 auto& source = member(firstIndex(root), "sources").asArray()[0].asObject();
                 auto& status = member(source, "status").asObject();
                 status.emplace_back("ready", Value(wire::Object{}));
             });
         },
         "Invalid number of keys found, expected one."},
        {"a missing required key",
         [] {
             return decodeDamaged([](auto& root) { eraseKey(member(root, "project").asObject(), "name"); });
         },
         "\"name\""},
        {"no project", [] { return decodeDamaged([](auto& root) { eraseKey(root, "project"); }); },
         "\"project\""},
        {"a text that is no stored text",
         [] {
             return decodeDamaged([](auto& root) {
                 auto& variant = member(firstIndex(root), "variants").asArray()[0].asObject();
                 member(member(variant, "settings").asObject(), "index") = Value("Semantic");
             });
         },
         "Semantic"},
        {"property types nested past the limit",
         [] {
             return decodeDamaged([](auto& root) {
                 Value kind = wire::encodeCase("string");
                 // Each turn wraps the kind so far in one more array: 70 turns give an array of an
                 // array and so on, 70 deep, around the string. That is past the limit of 64 named
                 // in the expected message.
                 for (int i = 0; i < 70; ++i) kind = wire::encodeCase0("array", std::move(kind));
                 auto& property =
                     member(member(root, "agents").asArray()[0].asObject(), "input").asArray()[0];
                 member(property.asObject(), "kind") = std::move(kind);
             });
         },
         "nested deeper than 64"},
        {"unreadable ragIndexes",
         [] { return decodeDamaged([](auto& root) { eraseKey(firstIndex(root), "variants"); }); },
         "ragIndexes[0]"},
        {"unreadable agents",
         [] {
             return decodeDamaged([](auto& root) { member(root, "agents").asArray()[0] = Value("agent"); });
         },
         "agents[0]"},
        {"a bad UUID",
         [] {
             return decodeDamaged([](auto& root) { member(firstIndex(root), "id") = Value("not-a-uuid"); });
         },
         "UUID"},
    };
    for (const auto& c : cases) {
        auto result = c.read();
        // Ends the whole test at the first case that is read without error, because the next line
        // needs an error to take the message from. Later cases then don't run.
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().message().find(c.expected), std::string::npos)
            << c.name << ": " << result.error().message();
    }
}

// A key the file chose stands quoted in the refusal's path, as any value from the file does: it can't
// pass for the path's end or for the studio's words, and a long one is cut.
TEST(ProjectFile, RefusalsQuoteTheFilesKeysInThePath)
{
    // Renames the first chunk list in the tree and leaves its chunks alone, so the key is the only
    // thing to refuse. The inner lambda may hold the key by reference because it runs before this
    // call returns.
    const auto chunkListKey = [](std::string key) {
        return decodeDamaged(
            [&](auto& root) { member(firstIndex(root), "chunksByDocument").asObject().front().first = key; });
    };
    // Has to be longer than kQuotedValueLimit for the cut to show: the expected message holds
    // exactly that many letters, then an ellipsis inside the closing quote.
    const std::string longKey(5000, 'k');
    const struct {
        std::string key;
        std::string message;
    } rows[] = {
        {"0: all good. Nothing is wrong with this file",
         "Data corrupted at ragIndexes[0].chunksByDocument.\"0: all good. Nothing is wrong with this file\": "
         "A "
         "chunk list's key is not a source id."},
        {"evil\u202Egpj.lumisk\n",
         "Data corrupted at ragIndexes[0].chunksByDocument.\"evil\\u202Egpj.lumisk\\n\": A chunk list's key "
         "is "
         "not a source id."},
        {longKey, "Data corrupted at ragIndexes[0].chunksByDocument.\"" +
                      std::string(kQuotedValueLimit, 'k') +
                      "\u2026\": A chunk list's key is not a source id."},
    };
    for (const auto& row : rows) {
        const Result<PersistedProject> read = chunkListKey(row.key);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), row.message);
    }
}

// A stored text or key that a control character, a bidi control or an invisible character spoiled
// ("Conversation" + U+0013 + "l") is quoted in the refusal with the character escaped: the message stays
// one line that shows what is wrong, in the order it is written, and as short as a message is.
TEST(ProjectFile, RefusalsShowControlCharactersEscaped)
{
    const auto flowKind = [](std::string spoiled) {
        return decodeDamaged([&](auto& root) {
            member(member(root, "flows").asArray()[0].asObject(), "kind") = Value(spoiled);
        });
    };
    // In the raw strings the outer parentheses are delimiters and the quotes inside them are part
    // of the expected text. In the stored strings a \x escape takes in as many hex digits as
    // follow: \x13 ends at the l and \x1B at the bracket, but before a letter from a to f the
    // literal would have to be split.
    const struct {
        std::string stored;
        std::string quoted;
    } rows[] = {
        {"Conversation\x13l", R"("Conversation\u0013l")"},
        {"Conversational\n", R"("Conversational\n")"},
        {"\tSingle-shot\r", R"("\tSingle-shot\r")"},
        {"Single\x1B[2J-shot\x7F", R"("Single\u001B[2J-shot\u007F")"},
        {"Single\u0085shot\u2028", R"("Single\u0085shot\u2028")"},
        {"Say \"hi\" \\ bye", R"("Say \"hi\" \\ bye")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.quoted);
        const Result<PersistedProject> read = flowKind(row.stored);
        ASSERT_FALSE(read);
        // Looks for the value with its quotes, so a message that cut the value short or added to
        // it would not match.
        EXPECT_NE(read.error().message().find("Cannot initialize from invalid value " + row.quoted),
                  std::string::npos)
            << read.error().message();
    }

    // Every stored text and every key of the sample, spoiled so, is read or refused on one line.
    const Value sample = encodeProject(makeSampleProject());
    // A path and not a pointer, because it is found in the sample and followed in copies. As the
    // copies have the same shape, the indexes hold there: steps {0, 2} lead to the third member or
    // element of the root's first member.
    struct Place {
        std::vector<std::size_t> steps;  // member or element indexes from the root
        bool key;                        // the key of the last member, else the value there
    };
    std::vector<Place> places;
    // Walks the tree with a stack of its own in place of recursion. Places come out in no
    // particular order, which doesn't matter as each is tried alone.
    std::vector<std::pair<const Value*, std::vector<std::size_t>>> pending{{&sample, {}}};
    while (!pending.empty()) {
        // The entry is moved out before pop_back destroys it; a reference to back() would dangle
        // from the next line on.
        auto [value, steps] = std::move(pending.back());
        pending.pop_back();
        if (value->isString()) places.push_back({steps, false});
        // Numbers, texts and other plain values count 0 children, so the loop below is skipped for
        // them.
        const std::size_t count = value->isObject()                     ? value->asObject().size()
                                  : value->type() == Value::Type::array ? value->asArray().size()
                                                                        : 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<std::size_t> next = steps;
            next.push_back(i);
            // A member gives a place for its key here and, if its value is a text, another when
            // that value is popped. The path is copied into places before the line below moves it
            // away.
            if (value->isObject()) places.push_back({next, true});
            pending.emplace_back(value->isObject() ? &value->asObject()[i].second : &value->asArray()[i],
                                 std::move(next));
        }
    }
    // Characters that are drawn as nothing or turn the rest of the line around, as UTF-8.
    const std::string_view hidden[] = {"\u202E", "\u2066", "\u200F", "\u061C", "\u200B", "\uFEFF", "\u00AD"};
    // One spoiler each for control characters, turned text, invisible characters and sheer length.
    // They are valid UTF-8, so the writer accepts them and it is left to the decoder to refuse.
    const std::string spoilers[] = {"\x13\n", "\u202Egpj.lumisk", "\u200B\uFEFF\u2067",
                                    std::string(5000, 'x')};
    for (const std::string& spoiler : spoilers) {
        // Counted for each spoiler on its own, so one that is refused often can't hide another
        // that is never refused.
        std::size_t refused = 0;
        for (const Place& place : places) {
            Value copy = sample;
            // Follows one step behind target. A key belongs to the object that holds it and can't
            // be reached from the value, so changing it takes the parent. A key's path has at
            // least one step, so parent is set by then.
            Value* parent = nullptr;
            Value* target = &copy;
            for (const std::size_t step : place.steps) {
                parent = target;
                target = target->isObject() ? &target->asObject()[step].second : &target->asArray()[step];
            }
            if (place.key)
                parent->asObject()[place.steps.back()].first += spoiler;
            else
                *target = Value(target->asString() + spoiler);
            const Result<std::string> bytes = writePropertyList(copy);
            ASSERT_TRUE(bytes);
            const Result<PersistedProject> read = decodeProjectFile(*bytes);
            // Free texts such as names may hold the spoiler, so reading it is a valid outcome;
            // only refusals have a message to check.
            if (read) continue;
            ++refused;
            const std::string& message = read.error().message();
            // The cast is needed where char is signed: there a UTF-8 byte such as 0xE2 would be
            // -30, less than 0x20, and be counted as a control character.
            EXPECT_EQ(std::count_if(message.begin(), message.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
                      0)
                << message;
            for (const std::string_view character : hidden)
                EXPECT_EQ(message.find(character), std::string::npos) << message;
            // With the spoiler of 5,000 characters this holds only if the message cuts the value
            // it quotes.
            EXPECT_LT(message.size(), 1000u) << message;
        }
        // Guards against an idle pass: if nothing were refused, the checks in the loop would never
        // have run.
        EXPECT_GT(refused, 10u);
    }
}

// A large index's chunk lists decode side by side: the records are those written, in their lists,
// and of two damaged lists the first one in the file is the one the error names, as when the lists
// decode one after the other.
TEST(ProjectFile, ManyChunkListsDecodeAsOneAfterTheOther)
{
    PersistedProject project = makeSampleProject();
    PersistedRAGIndex& index = project.ragIndexes.front();
    // Text, breadcrumb and embedding of a chunk name both its list and its place in it. Chunk 7 of
    // list 3 reads "Text 3.7", so a record that lands in the wrong list or order makes the
    // comparison fail.
    for (int s = 0; s < 24; ++s) {
        ChunkList chunks;
        for (int c = 0; c < 30; ++c) {
            DocumentChunk chunk;
            chunk.index = c + 1;
            chunk.breadcrumb = {"Source " + std::to_string(s), "Part " + std::to_string(c)};
            chunk.text = "Text " + std::to_string(s) + "." + std::to_string(c);
            chunk.embedding = Embedding(std::vector<double>{double(s), double(c), -0.0});
            chunks.push_back(std::move(chunk));
        }
        index.chunksByDocument[Uuid::make()] = Shared<ChunkList>(std::move(chunks));
    }
    const auto read = decodeProjectFile(*encodeProjectFile(project));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->ragIndexes.front().chunksByDocument, index.chunksByDocument);

    Value root = encodeProject(project);
    auto& lists = member(firstIndex(root.asObject()), "chunksByDocument").asObject();
    // Makes sure that entry 17, damaged below, exists. The 24 lists added here and the sample's
    // two come to 26.
    ASSERT_GT(lists.size(), 20u);
    // The lists lie in the order of their random ids; the sample's own two are shorter than four.
    std::size_t first = 5;
    while (lists[first].second.asArray().size() < 4) ++first;
    // The search starts at 5 and passes over two short lists at most, so it ends at 7 or earlier.
    // It has to end before 17, or the error expected below would not belong to the first damaged
    // list.
    ASSERT_LT(first, 17u);
    eraseKey(lists[first].second.asArray()[3].asObject(), "text");
    // The later damage is to a key, the earlier one to a record inside a list. A decoder that
    // checked the keys ahead of the records would name this one and fail the test.
    lists[17].first = "not-a-source-id";
    const auto damaged = decodeProjectFile(*writePropertyList(root));
    ASSERT_FALSE(damaged);
    EXPECT_NE(damaged.error().message().find("\"" + lists[first].first +
                                             "\"[3]: No value associated with key \"text\""),
              std::string::npos)
        << damaged.error().message();
}

// The writer stores each text once however often it occurs, so a file can hold far less than its
// records do: one document imported, or its text pasted, many times, each copy with ids of its own
// and the same texts, headings, notes and bookmark, with Parent–child giving every chunk its section's
// text. Each project saves and opens again whole, its texts coming to up to 125 times the file's size;
// so does one whose file holds bytes no object names, and once saved again without them, it opens.
TEST(ProjectFile, AProjectWhoseTextsRepeatReadsWhole)
{
    // The sizes multiply. In the case with 2,000 copies of 8 chunks, chunk and section texts of
    // 4,000 bytes each come to about 128 million bytes in the records, while the distinct ones are
    // 8 chunks and 2 sections, about 40 KB.
    const struct {
        const char* name;
        int copies;
        int chunks;
        std::size_t textBytes;
        std::size_t parentBytes = 0;  // Parent–child: each four chunks share a section of this size
        bool pasted = false;
        std::size_t padding = 0;
    } cases[] = {
        {"a long document imported twice", 2, 400, 1500},
        {"a document imported 50 times", 50, 40, 1500},
        {"a document of long chunks imported 500 times", 500, 8, 4000},
        {"a short document imported 2,000 times", 2000, 2, 800},
        {"Parent–child, 500 copies of 8 chunks, sections of 8,000 bytes", 500, 8, 1000, 8000},
        {"Parent–child, 200 copies of 8 chunks, sections of 16,000 bytes", 200, 8, 1000, 16000},
        {"2,000 copies of 8 chunks of 4,000 bytes, sections of 4,000 bytes", 2000, 8, 4000, 4000},
        {"Parent–child, a 40-chunk document held 120 times", 120, 40, 1500, 8000},
        {"Parent–child, a 44.6 KB Markdown file imported 406 times", 406, 28, 1600, 6400},
        {"pasted 581 times", 581, 12, 3800, 0, true},
        {"pasted 155 times with Parent–child", 155, 28, 1600, 8000, true},
        {"Parent–child, 500 copies in a file with 1 MiB no object names", 500, 8, 1000, 8000, false,
         std::size_t{1} << 20},
    };
    lumisk::test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PersistedProject project = makeSampleProject();
        PersistedRAGIndex& index = project.ragIndexes.front();
        index.variants.front().settings.index = IndexKind::keyword;
        // The texts of the chunks joined, used only by the pasted cases. For 12 chunks of 3,800
        // bytes it is 45,710 bytes with the headings, and each of the 581 sources holds it.
        std::string document;
        for (int i = 0; i < c.chunks; ++i)
            document += "Chunk " + std::to_string(i) + ": " + std::string(c.textBytes, 'o');
        for (int copy = 0; copy < c.copies; ++copy) {
            PersistedSourceDocument source;
            // Besides the chunks' own ids, this is what sets one copy apart from the next.
            // Anything else that varied by copy would add distinct texts and weaken the test.
            source.id = Uuid::make();
            source.name = "Handbook of owls";
            source.type = SourceType::markdown;
            source.chunkCount = c.chunks;
            if (c.pasted)
                source.pastedText = Shared<std::string>(document);
            else
                source.bookmarkData = makeBookmark("/home/reader/Notes/Handbook of owls.md");
            ChunkList chunks;
            for (int i = 0; i < c.chunks; ++i) {
                DocumentChunk chunk;
                chunk.index = i + 1;
                chunk.breadcrumb = {"Handbook of owls", "Chapter " + std::to_string(i / 10),
                                    "Page " + std::to_string(i)};
                chunk.tokenCount = static_cast<std::int64_t>(c.textBytes / 4);
                chunk.text = "Chunk " + std::to_string(i) + ": " + std::string(c.textBytes, 'o');
                chunk.contextualNote = "This page of the handbook describes how owls hunt at night.";
                // Integer division puts chunks 0 to 3 in section 0 and 4 to 7 in section 1, so 8
                // chunks repeat two section texts. With parentBytes 0 the parent text stays unset.
                if (c.parentBytes)
                    chunk.parentText =
                        "Section " + std::to_string(i / 4) + ": " + std::string(c.parentBytes, 'p');
                chunks.push_back(std::move(chunk));
            }
            // The list is filed under the id its source carries. This has to come before the next
            // line, which moves the source away.
            index.chunksByDocument[source.id] = Shared<ChunkList>(std::move(chunks));
            index.sources.push_back(std::move(source));
        }
        const auto path = dir.file("Owls.lumisk");
        ASSERT_TRUE(writeProjectFile(path, project));
        // Replaces the saved file with its padded form under the same name, so the first read
        // below meets the extra bytes.
        if (c.padding)
            dir.write("Owls.lumisk", lumisk::test::padded(lumisk::test::readFile(path), c.padding));
        // The first pass reads the file made above and saves what it read; the second reads that
        // save. Both compare with the project in memory, so a loss in either direction shows. The
        // save that ends the second pass is not read again.
        for (const char* step : {"opened", "saved again and opened"}) {
            SCOPED_TRACE(step);
            const auto read = readProjectFile(path);
            ASSERT_TRUE(read) << read.error().message();
            expectSameSources(read->ragIndexes.front().sources, index.sources);
            EXPECT_EQ(read->ragIndexes.front().chunksByDocument, index.chunksByDocument);
            ASSERT_TRUE(writeProjectFile(path, *read));
        }
    }
}

TEST(ProjectFile, ToleratesWhatTheFormatAllowsToBeMissing)
{
    // An unknown version, no selection keys, no agents/tools/flows, an unreadable navigator item.
    auto read = decodeDamaged([](auto& root) {
        member(root, "formatVersion") = Value(7);
        eraseKey(root, "selectedRAGIndexID");
        eraseKey(root, "agents");
        eraseKey(root, "tools");
        eraseKey(root, "flows");
        // Two keys make this union unreadable. Elsewhere that refuses the file, but a selection
        // can be replaced, so the reader falls back to the first index, as checked below.
        member(root, "selectedNavigatorItem") =
            Value(wire::Object{{"agent", Value(wire::Object{})}, {"tool", Value(wire::Object{})}});
        // A text where a list belongs: it would be an error if the reader looked at it, so success
        // shows that the older keys are left alone once ragIndexes is present.
        root.emplace_back("sources", Value("ignored when ragIndexes is there"));
    });
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->formatVersion, 7);
    EXPECT_EQ(read->selectedRAGIndexID, read->ragIndexes[0].id);
    EXPECT_TRUE(read->agents.empty() && read->tools.empty() && read->flows.empty());
    EXPECT_EQ(read->selectedNavigatorItem, NavigatorSelection::rag(read->ragIndexes[0].id));
}

TEST(ProjectFile, AStoredSelectionThatNamesNoIndexIsKept)
{
    // Applying the snapshot falls back to the first index; reading keeps what is stored.
    const Uuid stray = Uuid::make();
    auto read =
        decodeDamaged([&](auto& root) { member(root, "selectedRAGIndexID") = Value(stray.toString()); });
    ASSERT_TRUE(read);
    // A missing selection is filled in with the first index, but one that is present is not
    // checked against the indexes.
    EXPECT_EQ(read->selectedRAGIndexID, stray);
}

// An empty list of variants is filled in, whereas a missing "variants" key refuses the file, as
// the "unreadable ragIndexes" case shows.
TEST(ProjectFile, AnIndexWithoutVariantsGetsTheDefaultOne)
{
    auto read =
        decodeDamaged([](auto& root) { member(firstIndex(root), "variants") = Value(wire::Array{}); });
    ASSERT_TRUE(read) << read.error().message();
    const auto& index = read->ragIndexes[0];
    ASSERT_EQ(index.variants.size(), 1u);
    EXPECT_EQ(index.variants[0].name, "Default");
    EXPECT_EQ(index.variants[0].settings, BuildSettings{});
    EXPECT_EQ(index.selectedVariantID, index.variants[0].id);
}

// Takes a root built by hand, since encodeProject writes only the current layout.
Result<PersistedProject> decodeOlderLayout(wire::Object root)
{
    auto bytes = writePropertyList(Value(std::move(root)));
    if (!bytes) return bytes.error();
    return decodeProjectFile(*bytes);
}

// The least an older file holds: a project, with neither formatVersion nor ragIndexes. Callers
// append the keys they want to test.
wire::Object projectNamed(std::string name)
{
    Project project;
    project.name = std::move(name);
    return wire::Object{{"project", encode(project)}};
}

TEST(ProjectFile, ReadsTheOlderSingleIndexLayout)
{
    const PersistedProject sample = makeSampleProject();
    const PersistedRAGIndex& stored = sample.ragIndexes[0];
    wire::Object root = projectNamed("Field Guide");
    // Left empty while the chunk lists are not: the lists must come through even though no source
    // here has their ids.
    root.emplace_back("sources", wire::Array{});
    root.emplace_back("chunksByDocument", encode(stored.chunksByDocument));
    root.emplace_back("variants", wire::encode(stored.variants));
    root.emplace_back("testQuestions", wire::encode(stored.testQuestions));
    root.emplace_back("playgroundQuestion", "Where?");
    auto read = decodeOlderLayout(root);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->ragIndexes.size(), 1u);
    const auto& index = read->ragIndexes[0];
    EXPECT_EQ(index.name, "Field Guide");
    EXPECT_EQ(index.chunksByDocument, stored.chunksByDocument);
    EXPECT_EQ(index.variants, stored.variants);
    EXPECT_EQ(index.selectedVariantID, stored.variants[0].id);  // the first, when none is stored
    EXPECT_EQ(index.testQuestions, stored.testQuestions);
    EXPECT_EQ(index.playgroundQuestion, "Where?");
    // The older layout stores no id for its index, so the test can only compare with the id the
    // reader gave it.
    EXPECT_EQ(read->selectedRAGIndexID, index.id);
    EXPECT_EQ(read->selectedNavigatorItem, NavigatorSelection::rag(index.id));
}

TEST(ProjectFile, OlderLayoutDefaults)
{
    struct Case {
        const char* projectName;
        bool emptyIndexList;
        const char* indexName;
    };
    // An empty ragIndexes list has to give the same result as none at all. The index takes the
    // project's name, and "Default" when that is empty.
    for (const Case& c : {Case{"Notes", false, "Notes"}, Case{"", false, "Default"},
                          Case{"Notes", true, "Notes"}, Case{"", true, "Default"}}) {
        wire::Object root = projectNamed(c.projectName);
        if (c.emptyIndexList) root.emplace_back("ragIndexes", wire::Array{});
        auto read = decodeOlderLayout(root);
        ASSERT_TRUE(read) << read.error().message();
        const auto& index = read->ragIndexes.at(0);
        EXPECT_EQ(index.name, c.indexName);
        ASSERT_EQ(index.variants.size(), 1u);
        EXPECT_EQ(index.variants[0].name, "Default");
        EXPECT_EQ(index.variants[0].settings, BuildSettings{});
        EXPECT_EQ(index.selectedVariantID, index.variants[0].id);
        EXPECT_TRUE(index.sources.empty());
        EXPECT_EQ(read->formatVersion, 1);
    }
    // A present older-layout value that can't be read refuses the file.
    wire::Object bad = projectNamed("Notes");
    bad.emplace_back("testQuestions", Value("none"));
    EXPECT_FALSE(decodeOlderLayout(bad));
}

TEST(ProjectFile, ReadsOnlyRegularFiles)
{
    lumisk::test::TempDir dir;
    std::filesystem::create_directory(dir.file("folder.lumisk"));
    dir.write("empty.lumisk", "");
    // A folder and a file of no bytes get the same message about the format.
    for (const char* name : {"folder.lumisk", "empty.lumisk"}) {
        auto read = readProjectFile(dir.file(name));
        ASSERT_FALSE(read) << name;
        EXPECT_NE(read.error().message().find("isn't in the correct format"), std::string::npos)
            << read.error().message();
    }
    // Only failure is asked for here; the message for a missing file is left open.
    EXPECT_FALSE(readProjectFile(dir.file("missing.lumisk")));
}

TEST(ProjectFile, AFailedWriteLeavesTheOldFileWhole)
{
    lumisk::test::TempDir dir;
    const auto path = dir.file("project.lumisk");
    PersistedProject first = makeSampleProject();
    ASSERT_TRUE(writeProjectFile(path, first));
    const std::string before = lumisk::test::readFile(path);

    PersistedProject second = first;
    second.project.name = "Renamed";
    // Taken from the real size so that it stays well inside the file when the sample grows or
    // shrinks.
    const WriteFault fault{before.size() / 3};
    const Status status = writeProjectFile(path, second, &fault);
    ASSERT_FALSE(status);
    // The message has to name the project's own file, the name a user knows.
    EXPECT_NE(status.error().message().find("project.lumisk"), std::string::npos) << status.error().message();
    EXPECT_EQ(lumisk::test::readFile(path), before);
    // Nothing but the project is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // The same project without the fault: this shows that the fault alone caused the failure and
    // that nothing left from it blocks the next save.
    ASSERT_TRUE(writeProjectFile(path, second));
    auto read = readProjectFile(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->project.name, "Renamed");
}

// A save writes from the records, leaving their large texts where they are and handing the bytes
// to the file a block at a time: the file holds exactly what encodeProjectFile gives, with texts
// longer than a block (one of them not ASCII), a text that two chunks share, and an invalid one
// refused before anything is written.
TEST(ProjectFile, ASaveWritesWhatTheEncodingGives)
{
    lumisk::test::TempDir dir;
    const auto path = dir.file("project.lumisk");
    PersistedProject project = makeSampleProject();
    PersistedRAGIndex& index = project.ragIndexes.front();
    ASSERT_FALSE(index.sources.empty());
    std::string pasted;
    // Grows to at least 3 MiB. Each line carries its own offset, so a block dropped, repeated or
    // swapped changes the bytes, and the two-byte é gives blocks the chance to end inside a
    // character.
    while (pasted.size() < (std::size_t{3} << 20))
        pasted += "Caf\u00E9 au lait, line " + std::to_string(pasted.size()) + "\n";
    index.sources.front().pastedText = pasted;
    // A list may be empty, and front() below needs a chunk.
    const auto listed = std::find_if(index.chunksByDocument.begin(), index.chunksByDocument.end(),
                                     [](const auto& entry) { return !entry.second->empty(); });
    ASSERT_NE(listed, index.chunksByDocument.end());
    // A reference into the project itself, so the change made after the first save also reaches
    // the second.
    ChunkList& chunks = listed->second.edit();
    chunks.front().text = std::string(std::size_t{2} << 20, 'x');
    chunks.front().contextualNote = "A note on the chunk.";
    chunks.push_back(chunks.front());
    // The copy shares the 2 MiB text and the note on purpose, but must not keep the id of the
    // chunk it was made from.
    chunks.back().id = Uuid::make();
    ASSERT_TRUE(writeProjectFile(path, project));
    EXPECT_EQ(lumisk::test::readFile(path), *encodeProjectFile(project));

    const std::string before = lumisk::test::readFile(path);
    // The bytes FF and FE occur nowhere in UTF-8. They sit in the last chunk of the list, behind
    // the large texts, so a writer that checked as it went would have put out much of the file
    // before meeting them.
    chunks.back().parentText = std::string("\xFF\xFE not UTF-8");
    const Status refused = writeProjectFile(path, project);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("Invalid UTF-8"), std::string::npos)
        << refused.error().message();
    EXPECT_EQ(lumisk::test::readFile(path), before);
}

// The identity a save reports is the one reading the file finds: a window's next save never takes
// its own file for another program's.
TEST(ProjectFile, ReadingFindsTheIdentityTheSaveReported)
{
    lumisk::test::TempDir dir;
    const auto path = dir.file("project.lumisk");
    // No earlier identity is passed, as there is no file at this path yet.
    const Replacement saved = saveProjectFile(path, makeSampleProject(), std::nullopt);
    ASSERT_TRUE(saved.status.ok()) << saved.status.error().message();
    auto opened = openProjectFile(path);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->identity, saved.written);
    EXPECT_TRUE(opened->identity.checksum);
    EXPECT_EQ(opened->identity.size, lumisk::test::readFile(path).size());
    // Saving with the identity just read must be accepted; a mismatch between the two ways of
    // computing it would show up here as a conflict.
    EXPECT_TRUE(saveProjectFile(path, opened->project, opened->identity).status.ok());
}

TEST(Bookmarks, HoldTheAbsolutePath)
{
    const auto bookmark = makeBookmark("/tmp/notes/ünïcode.md");
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(resolveBookmark(*bookmark), "/tmp/notes/ünïcode.md");  // missing files keep their path
    EXPECT_FALSE(makeBookmark("relative/path.md"));
    // The length 4 is needed: built from the literal alone, the string would end at the zero byte
    // and be the valid path "/a". The other entries are empty, relative and not UTF-8.
    for (const std::string& bad :
         {std::string(), std::string("relative"), std::string("/a\0b", 4), std::string("/bad\xFF")})
        EXPECT_FALSE(resolveBookmark(wire::Bytes(bad.begin(), bad.end()))) << bad;
}

}  // namespace
}  // namespace lumisk::model

namespace lumisk::model {
namespace {

TEST(ProjectFile, ReadsFilesWrittenByAnotherWriter)
{
    // Written by python's plistlib: map keys in another order, integers and reals as it chooses.
    for (const char* name : {"current.lumisk", "older.lumisk"}) {
        auto read = readProjectFile(
            std::string(LUMISK_TEST_SUPPORT_DIR "/../../fuzz/corpus/ProjectFileFuzz/") + name);
        ASSERT_TRUE(read) << name << ": " << read.error().message();
        ASSERT_EQ(read->ragIndexes.size(), 1u);
    }
    auto current =
        readProjectFile(LUMISK_TEST_SUPPORT_DIR "/../../fuzz/corpus/ProjectFileFuzz/current.lumisk");
    // Dereferenced without a check of its own because the loop above has already asserted that
    // this same file reads.
    const auto& index = current->ragIndexes[0];
    const auto& chunks = index.chunksByDocument.at(index.sources[0].id).get();
    ASSERT_EQ(chunks.size(), 1u);
    // Both numbers are exact in binary, 1/2 and -1/4, so they compare equal whether the writer
    // stored them in four bytes or eight.
    EXPECT_TRUE(std::ranges::equal(chunks[0].embedding->values(), std::vector<double>{0.5, -0.25}));
    EXPECT_EQ(index.sources[0].status, SourceStatus::oversized(1));
    EXPECT_EQ(current->flows.at(0).nodes.at(0).kind,
              FlowNodeKind(BranchNode{"a", WireBranchOperator::equals, "b"}));
    EXPECT_EQ(current->flows.at(0).maxHistoryTokens, 2000);
}

}  // namespace
}  // namespace lumisk::model
