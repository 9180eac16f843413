// Keyword indexes kept in the caches folder: read back for exactly the search texts they were built
// from, and built again (the file replaced) when the file is damaged, cut short or for other texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "knowledge/KeywordIndexStore.hpp"
#include "support/TempDir.hpp"

namespace lumisk::knowledge {
namespace {

namespace fs = std::filesystem;

// 24 sources of 50 chunks: enough to be worth a file.
model::RAGIndex generatedIndex()
{
    model::RAGIndex index(Uuid::make(), "Owls");
    for (int s = 0; s < 24; ++s) {
        model::SourceDocument source;
        source.id = Uuid::make();
        source.name = "Source " + std::to_string(s) + ".md";
        model::ChunkList chunks;
        for (int c = 0; c < 50; ++c) {
            model::DocumentChunk chunk;
            chunk.index = c + 1;
            chunk.text = "owl w" + std::to_string((s * 50 + c) % 97) + " moth w" + std::to_string(c % 7);
            chunks.push_back(std::move(chunk));
        }
        index.chunksByDocument[source.id] = Shared<model::ChunkList>(std::move(chunks));
        index.sources.push_back(std::move(source));
    }
    return index;
}

class KeywordIndexStoreTest : public ::testing::Test {
protected:
    KeywordIndexStoreTest() { setKeywordIndexFolder(folder.path()); }
    ~KeywordIndexStoreTest() override
    {
        waitForKeptKeywordIndexes();
        setKeywordIndexFolder(std::nullopt);
    }

    // The index for these chunks through the store, checked against one built afresh.
    std::shared_ptr<const search::Bm25Index> kept(const model::RAGIndex& index)
    {
        const IndexChunks chunks(index);
        auto got = keptKeywordIndex(chunks);
        EXPECT_TRUE(*got == *buildKeywordIndex(chunks));
        waitForKeptKeywordIndexes();
        return got;
    }

    std::vector<fs::path> files() const
    {
        std::vector<fs::path> found;
        for (const auto& item : fs::directory_iterator(folder.path())) found.push_back(item.path());
        return found;
    }

    // A rename into place makes a new file; a read leaves the one there.
    static ino_t inode(const fs::path& file)
    {
        struct stat status {};
        EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
        return status.st_ino;
    }

    test::TempDir folder;
};

TEST_F(KeywordIndexStoreTest, AKeptIndexIsReadBackForTheSameSearchTextsOnly)
{
    model::RAGIndex index = generatedIndex();
    kept(index);
    ASSERT_EQ(files().size(), 1u);
    const fs::path file = files().front();
    const ino_t written = inode(file);
    const int held = ::open(file.c_str(), O_RDONLY);  // a file written again could not take its inode
    kept(index);
    EXPECT_EQ(files(), std::vector<fs::path>{file});
    EXPECT_EQ(inode(file), written);

    // Another project holding the same texts finds it too; a changed chunk names another file.
    model::RAGIndex copy = generatedIndex();
    kept(copy);
    EXPECT_EQ(inode(file), written);
    model::ChunkList chunks = *copy.chunksByDocument.at(copy.sources[3].id);
    chunks[7].generatedQuestions = {"Where do owls nest?"};
    copy.chunksByDocument[copy.sources[3].id] = Shared<model::ChunkList>(std::move(chunks));
    kept(copy);
    EXPECT_EQ(files().size(), 2u);
    EXPECT_EQ(inode(file), written);
    ::close(held);
}

TEST_F(KeywordIndexStoreTest, ADamagedFileIsBuiltAgainAndReplaced)
{
    const model::RAGIndex index = generatedIndex();
    kept(index);
    const fs::path file = files().front();
    const std::string good = test::readFile(file);
    ASSERT_GT(good.size(), 200u);
    const std::vector<std::pair<const char*, std::function<std::string(std::string)>>> damages = {
        {"a byte of the postings changed", [](std::string b) { return b[b.size() - 5000] ^= 1, b; }},
        {"a byte of the header changed", [](std::string b) { return b[9] ^= 0x40, b; }},
        {"cut in half", [](std::string b) { return b.substr(0, b.size() / 2); }},
        {"only the header", [](std::string b) { return b.substr(0, 40); }},
        {"empty", [](std::string) { return std::string(); }},
        {"a byte added", [](std::string b) { return b + '\0'; }},
        {"another format's name", [](std::string b) { return b[0] = 'X', b; }},
    };
    for (const auto& [what, damage] : damages) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damage(good);
        const ino_t damaged = inode(file);
        const int held = ::open(file.c_str(), O_RDONLY);  // so that its inode is not used again at once
        kept(index);
        ::close(held);
        ASSERT_EQ(files(), std::vector<fs::path>{file}) << what;
        EXPECT_NE(inode(file), damaged) << what;
        EXPECT_EQ(test::readFile(file), good) << what;
    }
}

}  // namespace
}  // namespace lumisk::knowledge
