// Keyword indexes kept between sessions: read back for exactly the same search texts, built again
// after any edit of them, refused and removed when damaged, and the folder kept within its size.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "EnrichmentFixture.hpp"
#include "knowledge/KeywordIndexStore.hpp"
#include "knowledge/SearchCache.hpp"
#include "model/AppState.hpp"
#include "model/RAGIndex.hpp"
#include "support/TempDir.hpp"

namespace lumisk::knowledge {
namespace {

namespace fs = std::filesystem;

// Three sources of forty chunks, some with notes and questions.
model::RAGIndex indexOfChunks()
{
    model::RAGIndex index(Uuid::make(), "Birds");
    for (int s = 0; s < 3; ++s) {
        model::SourceDocument source;
        source.name = "birds-" + std::to_string(s) + ".md";
        model::ChunkList chunks;
        // In each source the notes fall on 8 chunks (0, 5, ... 35) and the questions on 7 (0, 6,
        // ... 36); chunks 0 and 30 have both. Three sources make 120 chunks, the number the tests
        // pass to read.
        for (int c = 0; c < 40; ++c) {
            model::DocumentChunk chunk;
            chunk.index = c;
            chunk.text =
                "owl " + std::to_string(s * 40 + c) + " hunts moths at night, wing " + std::to_string(c % 7);
            if (c % 5 == 0) chunk.contextualNote = "about barn owls";
            if (c % 6 == 0) chunk.generatedQuestions = std::vector<std::string>{"what do owls eat?", "when?"};
            chunks.push_back(std::move(chunk));
        }
        index.chunksByDocument[source.id] = Shared<model::ChunkList>(std::move(chunks));
        index.sources.push_back(std::move(source));
    }
    return index;
}

// The same chunks as a reopened project holds them: equal values in lists of their own.
model::RAGIndex reopened(const model::RAGIndex& index)
{
    model::RAGIndex copy = index;
    for (auto& [id, list] : copy.chunksByDocument) list = Shared<model::ChunkList>(model::ChunkList(*list));
    return copy;
}

// The source is given by its place in index.sources, not by id, so reordering the sources changes
// which chunk is meant. Neither position is checked: with these indexes they must stay below 3 and
// 40.
model::DocumentChunk& chunkOf(model::RAGIndex& index, std::size_t source, std::size_t chunk)
{
    return index.chunksByDocument[index.sources[source].id].edit()[chunk];
}

class KeywordIndexStoreTest : public ::testing::Test {
protected:
    // The store can hand back an index while its file is still being written on the thread pool.
    // Waiting here lets a test look at the folder straight afterwards.
    std::shared_ptr<const search::Bm25Index> indexFor(const model::RAGIndex& index) const
    {
        auto found = store.indexFor(IndexChunks(index));
        QThreadPool::globalInstance()->waitForDone();  // the write, when it built
        return found;
    }

    void damage(const fs::path& path, std::size_t at) const
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(static_cast<std::streamoff>(at));
        // XOR with 0x10 flips one bit, so the byte changes whatever it was and the file keeps its
        // length. Reading moved the position on, hence the second seek before the byte is put
        // back.
        const char byte = static_cast<char>(file.get() ^ 0x10);
        file.seekp(static_cast<std::streamoff>(at));
        file.put(byte);
    }

    test::TempDir temp;
    // Declared after temp because it takes its path, and members are constructed in this order.
    // The 1 is the least number of chunks an index needs to be stored; a test below asks for 121
    // and gets no file.
    KeywordIndexStore store{temp.path() / "indexes", 1};
    model::RAGIndex birds = indexOfChunks();
};

TEST_F(KeywordIndexStoreTest, AnIndexIsReadBackForTheSameSearchTextsOnly)
{
    const std::uint64_t key = KeywordIndexStore::keyOf(IndexChunks(birds));
    EXPECT_FALSE(store.read(key, 120).ok());
    const auto built = indexFor(birds);
    EXPECT_TRUE(*built == *buildKeywordIndex(IndexChunks(birds)));
    ASSERT_TRUE(fs::exists(store.pathOf(key)));

    const model::RAGIndex same = reopened(birds);
    EXPECT_EQ(KeywordIndexStore::keyOf(IndexChunks(same)), key);
    const auto stored = store.read(key, 120);
    ASSERT_TRUE(stored.ok()) << stored.error().message();
    EXPECT_TRUE(**stored == *built);
    EXPECT_TRUE(*indexFor(same) == *built);
    EXPECT_EQ(std::distance(fs::directory_iterator(store.folder()), fs::directory_iterator()), 1);

    // Every edit a search would see changes the key; what isn't searched doesn't.
    const struct {
        const char* name;
        // The edits rely on where indexOfChunks puts things: chunk 1 of a source has no note, so
        // even an empty one is a change, and chunk 6 has questions, so back() is valid and
        // replaces "when?".
        std::function<void(model::RAGIndex&)> edit;
        bool searched;
    } edits[] = {
        {"a chunk's text", [](model::RAGIndex& i) { chunkOf(i, 1, 3).text += " too"; }, true},
        {"a note added", [](model::RAGIndex& i) { chunkOf(i, 2, 1).contextualNote = "tawny"; }, true},
        {"an empty note added", [](model::RAGIndex& i) { chunkOf(i, 2, 1).contextualNote = ""; }, true},
        {"a question edited",
         [](model::RAGIndex& i) { chunkOf(i, 0, 6).generatedQuestions->back() = "why?"; }, true},
        {"a chunk's last word moved to the next chunk",
         [](model::RAGIndex& i) {
             // Chunk 2 ends in "wing 2" and chunk 3 begins with "owl 3"; afterwards they read
             // "wing" and "2 owl 3". The run of words stays the same and only the boundary moves,
             // so the key has to depend on where each chunk ends.
             std::string& before = chunkOf(i, 0, 2).text;
             const std::size_t space = before.rfind(' ');
             chunkOf(i, 0, 3).text.insert(0, before.substr(space + 1) + " ");
             before.erase(space);
         },
         true},
        {"sources in another order", [](model::RAGIndex& i) { std::swap(i.sources[0], i.sources[2]); }, true},
        {"a chunk's embedding",
         [](model::RAGIndex& i) { chunkOf(i, 0, 0).embedding = model::Embedding(std::vector<double>{1.0}); },
         false},
        {"a source renamed", [](model::RAGIndex& i) { i.sources[1].name = "owls.md"; }, false},
    };
    for (const auto& e : edits) {
        model::RAGIndex edited = reopened(birds);
        e.edit(edited);
        EXPECT_EQ(KeywordIndexStore::keyOf(IndexChunks(edited)) != key, e.searched) << e.name;
        // Checked for unsearched edits too: their key is unchanged, so the index stored for birds
        // has to be right for them as well.
        EXPECT_TRUE(*indexFor(edited) == *buildKeywordIndex(IndexChunks(edited))) << e.name;
    }
}

TEST_F(KeywordIndexStoreTest, ADamagedFileIsRemovedAndTheIndexBuiltAgain)
{
    const std::uint64_t key = KeywordIndexStore::keyOf(IndexChunks(birds));
    const auto built = indexFor(birds);
    const fs::path path = store.pathOf(key);
    const auto size = fs::file_size(path);
    const struct {
        const char* name;
        std::function<void()> damage;
        const char* cause;
    } cases[] = {
        {"a byte of the postings", [&] { damage(path, size - 20); }, "damaged"},
        {"the key", [&] { damage(path, 9); }, "other chunks"},
        {"the format", [&] { damage(path, 3); }, "isn't a stored keyword index"},
        {"cut short", [&] { fs::resize_file(path, size / 2); }, "damaged"},
        {"empty", [&] { fs::resize_file(path, 0); }, "isn't a stored keyword index"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(fs::exists(path)) << c.name;
        c.damage();
        const auto read = store.read(key, 120);
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_NE(read.error().message().find(c.cause), std::string::npos)
            << c.name << ": " << read.error().message();
        // The refused read removes the file itself, so the call below has to build and store the
        // index again. The next round needs that file, as its first check shows.
        EXPECT_FALSE(fs::exists(path)) << c.name;
        EXPECT_TRUE(*indexFor(birds) == *built) << c.name;  // built and stored again
    }
    // Stored for another number of chunks under the same name.
    EXPECT_FALSE(store.read(key, 119).ok());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(KeywordIndexStoreTest, TheFolderKeepsTheLastUsedIndexesWithinItsSize)
{
    const auto bytes = [&](std::uint64_t key) { return fs::file_size(store.pathOf(key)); };
    const auto stored = search::Bm25Index::build(2, [](std::size_t i) { return "owl " + std::to_string(i); });
    ASSERT_TRUE(store.write(1, stored).ok());
    // Works in the same folder as the fixture's store. The same index is written under each
    // number, so twice its size plus one byte has room for two files but not for three.
    const KeywordIndexStore small(store.folder(), 1, 2 * bytes(1) + 1);
    const auto hoursAgo = [&](std::uint64_t key, int hours) {
        fs::last_write_time(store.pathOf(key), fs::file_time_type::clock::now() - std::chrono::hours(hours));
    };
    ASSERT_TRUE(small.write(2, stored).ok());
    // Ages are set by hand because files written moments apart would hardly differ. File 1 starts
    // as the oldest, but reading it makes it newer than 2, so 2 is the one to go when 3 is
    // written.
    hoursAgo(1, 3);
    hoursAgo(2, 2);
    // Reading a file counts as using it.
    ASSERT_TRUE(small.read(1, 2).ok());
    // Files of unfinished saves are judged by age: the one made 25 hours old goes with the next
    // write, while the new one stays, since its save could still be running.
    const fs::path abandoned = store.folder() / ".7.keywords.saving-x",
                   underWay = store.folder() / ".8.keywords.saving-y";
    std::ofstream(abandoned) << "x";
    std::ofstream(underWay) << "y";
    fs::last_write_time(abandoned, fs::file_time_type::clock::now() - std::chrono::hours(25));
    ASSERT_TRUE(small.write(3, stored).ok());
    EXPECT_TRUE(fs::exists(small.pathOf(3)));
    EXPECT_TRUE(fs::exists(small.pathOf(1)));
    EXPECT_FALSE(fs::exists(small.pathOf(2)));
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(underWay));
    // The newest stays even when larger than the whole size.
    const KeywordIndexStore tiny(store.folder(), 1, 1);
    ASSERT_TRUE(tiny.write(4, stored).ok());
    EXPECT_TRUE(fs::exists(tiny.pathOf(4)));
    EXPECT_FALSE(fs::exists(tiny.pathOf(3)));
}

TEST_F(KeywordIndexStoreTest, SmallIndexesAndUnwritableFoldersStoreNothing)
{
    // The 120 chunks of birds are one short of 121, so the index is built and returned but nothing
    // is written, not even the folder.
    const KeywordIndexStore above(temp.path() / "above", 121);
    EXPECT_TRUE(*above.indexFor(IndexChunks(birds)) == *buildKeywordIndex(IndexChunks(birds)));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(fs::exists(above.folder()));

    const fs::path file = temp.write("taken", "a file where the folder would be");
    // A plain file stands where a parent folder is needed, so the folder can't be created by any
    // user, root included.
    const KeywordIndexStore blocked(file / "indexes", 1);
    const Status written = blocked.write(5, *buildKeywordIndex(IndexChunks(birds)));
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().message().find("taken/indexes"), std::string::npos)
        << written.error().message();
    // A failed write costs only the stored copy; the caller still gets its index. The wait below
    // keeps the background attempt from outliving the temporary folder.
    EXPECT_TRUE(*blocked.indexFor(IndexChunks(birds)) == *buildKeywordIndex(IndexChunks(birds)));
    QThreadPool::globalInstance()->waitForDone();
}

TEST_F(KeywordIndexStoreTest, AWindowFindsTheKeywordIndexKeptByAnEarlierWindow)
{
    testing::ensureApplication();
    const auto shared = std::make_shared<const KeywordIndexStore>(store);
    const fs::path path = store.pathOf(KeywordIndexStore::keyOf(IndexChunks(birds)));
    // Each call makes an AppState of its own, so the second search starts with a new state and
    // shares only the store with the first. The store has to be set before partsNow, which fetches
    // the index.
    const auto searched = [&](const model::RAGIndex& index) {
        model::AppState state;
        state.setRAGIndexes({index});
        SearchCache::of(state).useKeywordStore(shared);
        const auto parts = SearchCache::of(state).partsNow(index.id, {true, false});
        QThreadPool::globalInstance()->waitForDone();
        return parts->keyword;
    };
    const auto built = searched(birds);
    ASSERT_TRUE(fs::exists(path));
    const auto before = fs::file_time_type::clock::now() - std::chrono::hours(2);
    // Two hours back leaves a clear gap, so the time set by the later read can't be mistaken for
    // the one left by the first write.
    fs::last_write_time(path, before);
    EXPECT_TRUE(*searched(reopened(birds)) == *built);
    EXPECT_GT(fs::last_write_time(path), before);  // read, and so marked as used
}

}  // namespace
}  // namespace lumisk::knowledge
