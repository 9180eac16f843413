#include "model/ProjectFile.hpp"

#include <system_error>
#include <thread>

#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/core/MappedFile.hpp"
#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/AgentCoding.hpp"
#include "model/PropertyList.hpp"
#include "model/PropertyListExpansion.hpp"
#include "model/RecordCoding.hpp"

namespace lumisk::model {

using wire::decode;
using wire::encode;
using wire::Fields;
using wire::ObjectWriter;

// Coding of the records that exist only in the file. Outside the anonymous namespace so that the
// list templates find them by argument-dependent lookup.
Value encode(const PersistedSourceDocument& value);
void decode(const Node& n, PersistedSourceDocument& out);
Value encode(const PersistedRAGIndex& value);
void decode(const Node& n, PersistedRAGIndex& out);

namespace {

// An index always has a variant to select: a stored empty list gets the default one.
void ensureVariant(std::vector<Variant>& variants, Uuid& selected)
{
    if (!variants.empty()) return;
    Variant variant;
    variant.name = "Default";
    selected = variant.id;
    variants.push_back(std::move(variant));
}

}  // namespace

Value encode(const PersistedSourceDocument& value)
{
    ObjectWriter w;
    w.put("id", value.id)
        .put("name", value.name)
        .put("type", value.type)
        .putOptional("pageCount", value.pageCount)
        .put("chunkCount", value.chunkCount)
        .put("tokenCount", value.tokenCount)
        .put("status", value.status);
    if (value.bookmarkData) w.putValue("bookmarkData", Value(*value.bookmarkData));
    if (value.pastedText) w.put("pastedText", value.pastedText->get());
    return w.finish();
}

void decode(const Node& n, PersistedSourceDocument& out)
{
    const Fields f(n);
    f.required("id", out.id);
    f.required("name", out.name);
    f.required("type", out.type);
    f.optional("pageCount", out.pageCount);
    f.required("chunkCount", out.chunkCount);
    f.required("tokenCount", out.tokenCount);
    f.required("status", out.status);
    if (const Value* bookmark = f.find("bookmarkData")) {
        wire::Bytes bytes;
        Node(*bookmark, n, "bookmarkData").readData(bytes);
        out.bookmarkData = std::move(bytes);
    } else {
        out.bookmarkData.reset();
    }
    std::optional<std::string> pasted;
    f.optional("pastedText", pasted);
    if (pasted)
        out.pastedText = Shared<std::string>(std::move(*pasted));
    else
        out.pastedText.reset();
}

void fieldsOf(wire::RecordOf<PersistedRAGIndex> auto& r, auto& f)
{
    f.required("id", r.id);
    f.required("name", r.name);
    f.required("sources", r.sources);
    f.required("chunksByDocument", r.chunksByDocument);
    f.required("variants", r.variants);
    f.required("selectedVariantID", r.selectedVariantID);
    f.optional("selectedSourceID", r.selectedSourceID);
    f.required("testQuestions", r.testQuestions);
    f.required("playgroundQuestion", r.playgroundQuestion);
}

Value encode(const PersistedRAGIndex& value)
{
    return wire::encodeFields(value);
}

void decode(const Node& n, PersistedRAGIndex& out)
{
    wire::decodeFields(n, out);
    ensureVariant(out.variants, out.selectedVariantID);
}

namespace {

Value encode(const PersistedProject& value)
{
    return ObjectWriter()
        .put("formatVersion", value.formatVersion)
        .put("project", value.project)
        .put("ragIndexes", value.ragIndexes)
        .put("selectedRAGIndexID", value.selectedRAGIndexID)
        .put("agents", value.agents)
        .put("tools", value.tools)
        .put("selectedNavigatorItem", value.selectedNavigatorItem)
        .put("flows", value.flows)
        .finish();
}

// The index of a file from before several indexes existed: its fields stood at the top level.
PersistedRAGIndex decodeOlderLayout(const Fields& f, const Project& project)
{
    PersistedRAGIndex index;
    index.id = Uuid::make();
    index.name = project.name.empty() ? "Default" : project.name;
    f.withDefault("variants", index.variants, {});
    Uuid firstVariant;
    ensureVariant(index.variants, firstVariant);
    f.withDefault("sources", index.sources, {});
    f.withDefault("chunksByDocument", index.chunksByDocument, {});
    f.withDefault("selectedVariantID", index.selectedVariantID, index.variants.front().id);
    f.optional("selectedSourceID", index.selectedSourceID);
    f.withDefault("testQuestions", index.testQuestions, {});
    f.withDefault("playgroundQuestion", index.playgroundQuestion, std::string());
    return index;
}

// A key that may be absent or unreadable without refusing the file.
template <class T>
std::optional<T> lenient(const Fields& f, std::string_view key)
{
    const Value* v = f.find(key);
    if (!v) return std::nullopt;
    try {
        T out{};
        decode(Node(*v, f.node(), key), out);
        return out;
    } catch (const wire::DecodeFailure&) {
        return std::nullopt;
    }
}

void decode(const Node& n, PersistedProject& out)
{
    const Fields f(n);
    f.withDefault("formatVersion", out.formatVersion, std::int64_t{1});
    f.required("project", out.project);
    f.withDefault("agents", out.agents, {});
    f.withDefault("tools", out.tools, {});
    f.withDefault("flows", out.flows, {});

    // A present list that can't be read refuses the file: reading it as the older layout would
    // open an empty project and the next save would destroy the stored indexes.
    f.withDefault("ragIndexes", out.ragIndexes, {});
    if (!out.ragIndexes.empty()) {
        out.selectedRAGIndexID = lenient<Uuid>(f, "selectedRAGIndexID").value_or(out.ragIndexes.front().id);
    } else {
        out.ragIndexes.push_back(decodeOlderLayout(f, out.project));
        out.selectedRAGIndexID = out.ragIndexes.front().id;
    }
    out.selectedNavigatorItem = lenient<NavigatorSelection>(f, "selectedNavigatorItem")
                                    .value_or(NavigatorSelection::rag(out.selectedRAGIndexID));
}

}  // namespace

wire::Value encodeProject(const PersistedProject& project)
{
    return encode(project);
}

Result<PersistedProject> decodeProject(const wire::Value& root)
{
    return wire::decodeRoot<PersistedProject>(root,
                                              [](const Node& n, PersistedProject& out) { decode(n, out); });
}

namespace {

// Why a project can't be written, when a property type in `encoded` nests past the reader's bound.
Status heldByReader(const wire::NestingCheck& nesting)
{
    Status held = nesting.status();
    if (held.ok()) return held;
    return Error::badInput(held.error().message() +
                           " Remove a level of its nesting, then save again; the file on disk is unchanged.");
}

}  // namespace

Result<std::string> encodeProjectFile(const PersistedProject& project)
{
    const wire::NestingCheck nesting;
    Value root = encode(project);
    if (Status held = heldByReader(nesting); !held.ok()) return held.error();
    return writePropertyList(root);
}

namespace {

// Frees a value tree, the elements of its wide containers side by side on the work pool: a large
// project's tree is millions of nodes, and freeing them one by one takes as long as making them.
void releaseOnPool(wire::Value root)
{
    constexpr std::size_t kWide = 64;
    std::vector<wire::Value*> wide;
    const auto collect = [&](auto& self, wire::Value& value, int depth) -> void {
        if (depth > 6) return;
        const std::size_t n = value.type() == Value::Type::array    ? value.asArray().size()
                              : value.type() == Value::Type::object ? value.asObject().size()
                                                                    : 0;
        if (n >= kWide) {
            wide.push_back(&value);
            return;
        }
        if (value.type() == Value::Type::array)
            for (Value& element : value.asArray()) self(self, element, depth + 1);
        else if (value.type() == Value::Type::object)
            for (auto& entry : value.asObject()) self(self, entry.second, depth + 1);
    };
    collect(collect, root, 0);
    for (Value* container : wide) {
        const std::size_t n = container->type() == Value::Type::array ? container->asArray().size()
                                                                      : container->asObject().size();
        search::WorkPool::shared().run(n, [&](std::size_t i) {
            if (container->type() == Value::Type::array)
                container->asArray()[i] = Value();
            else
                container->asObject()[i].second = Value();
        });
    }
}

// A large file's chunk lists decode side by side on the work pool. Every text, key and data object
// is moved from the tree into its record, and each chunk list's part of the tree is freed once the list
// is read: reading never holds a text twice, so it holds no more than the reader's bound allows.
Result<PersistedProject> decodeFileBytes(std::string_view bytes, PropertyListReading reading)
{
    reading.pool = &search::WorkPool::shared();
    auto root = readPropertyList(bytes, reading);
    if (!root) return root.error();
    const ConsumingTree consuming;
    auto project = wire::decodeRoot<PersistedProject>(
        Node::consuming(*root), [](const Node& n, PersistedProject& out) { decode(n, out); });
    releaseOnPool(std::move(*root));
    return project;
}

// Why a file sound in form isn't read when reading it runs out of memory: what the file holds needs
// more than the process may have (its address-space limit, or the machine's memory), however far
// within the reader's bound.
Error tooLargeForMemory()
{
    return outOfMemoryError("Reading it", "close other programs, then open it again.");
}

// decodeFileBytes, with a failed allocation as the error that says so: nothing of the file is kept,
// and the file is only ever read.
Result<PersistedProject> decodeWithinMemory(std::string_view bytes, PropertyListReading reading)
{
    return unlessOutOfMemory([&] { return decodeFileBytes(bytes, std::move(reading)); },
                             []() -> Result<PersistedProject> { return tooLargeForMemory(); });
}

}  // namespace

Result<PersistedProject> decodeProjectFile(std::string_view bytes)
{
    return decodeWithinMemory(bytes, {});
}

namespace {

constexpr std::size_t kUnmapAsideBytes = std::size_t{64} << 20;

}  // namespace

bool isNestedTooDeepToOpen(const Error& error)
{
    const std::string& message = error.message();
    return error.category() == Error::Category::badInput &&
           message.find(kNestedTooDeepToOpen) != std::string::npos &&
           message.ends_with(wire::propertyKindsTooDeep());
}

bool isTooLargeToOpen(const Error& error)
{
    const std::string& message = error.message();
    return error.category() == Error::Category::badInput &&
           message.find(kTooLargeToOpen) != std::string::npos &&
           (message.ends_with(property_list::kTooManyValues) ||
            message.ends_with(property_list::kTooMuchData) ||
            message.ends_with(tooLargeForMemory().message()));
}

Error tooLargeForMemoryToOpen(const std::filesystem::path& path)
{
    return Error::badInput("The file " + text::quotedFileName(path.filename().string()) +
                           std::string(kTooLargeToOpen) + " " + tooLargeForMemory().message());
}

Result<ProjectOnDisk> openProjectFile(const std::filesystem::path& path, const ReadFault* fault)
{
    const std::string name = text::quotedFileName(path.filename().string());
    const std::string corrupt =
        "The file " + name + " couldn't be opened because it isn't in the correct format.";
    // Mapped rather than copied: a copy of a large project costs more than decoding it. The mapping
    // is guarded against another program cutting the file short meanwhile (MappedFile.hpp). A file
    // whose ends are no property list's is refused before anything else of it is read.
    const MappedFile::Ends ends{kPropertyListHeaderBytes, kPropertyListTrailerBytes,
                                [](std::string_view head, std::string_view tail, std::uint64_t size) {
                                    const auto trailer = readPropertyListEnds(head, tail, size);
                                    return trailer ? Status() : Status(trailer.error());
                                }};
    auto file = MappedFile::open(path, kMaxProjectFileBytes, fault, &ends);
    if (!file) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))
            return Error::badInput(corrupt);
        if (file.error().category() == Error::Category::badInput)
            return Error::badInput(corrupt + " " + file.error().message());
        return file.error();
    }
    // Each chunk list is copied out of the file and read there, and the pages of the mapping read for
    // what the lists share go again once each list is read: the whole file is never resident beside
    // the project it holds, and few of its pages are ever mapped.
    PropertyListReading reading;
    reading.doneWith = [&](std::uint64_t offset, std::uint64_t size) { file->doneWith(offset, size); };
    reading.copy = [&](std::uint64_t offset, unsigned char* to, std::size_t size) {
        return file->copyOut(offset, to, size);
    };
    auto project = decodeWithinMemory(file->bytes(), std::move(reading));
    // Taken before the check for changes below, so that it names the file as it was read.
    auto identity = file->identity();
    if (!identity) return Error::io("Couldn't read " + name + ": " + identity.error().message());
    identity->checksum = smallFileChecksum(file->bytes());
    // What was read of a file that changed meanwhile is no copy of it, whether it decoded or not.
    if (file->changed()) return MappedFile::changedError(path);
    if (!project) {
        const std::string& detail = project.error().message();
        if (detail == property_list::kTooManyValues || detail == property_list::kTooMuchData ||
            isOutOfMemory(project.error()))
            return Error::badInput("The file " + name + std::string(kTooLargeToOpen) + " " + detail);
        if (detail.ends_with(wire::propertyKindsTooDeep()))
            return Error::badInput("The file " + name + std::string(kNestedTooDeepToOpen) + " " + detail);
        return Error::badInput(corrupt + " " + detail);
    }
    // Taking down a large mapping's pages is a moment the project need not wait for.
    if (file->bytes().size() >= kUnmapAsideBytes) {
        try {
            std::thread([mapping = std::move(*file)] {}).detach();
        } catch (const std::system_error&) {  // no thread to spare: unmapped here
        }
    }
    return ProjectOnDisk{std::move(*project), *identity};
}

Result<PersistedProject> readProjectFile(const std::filesystem::path& path, const ReadFault* fault)
{
    auto read = openProjectFile(path, fault);
    if (!read) return read.error();
    return std::move(read->project);
}

namespace {

// The project's tree for writing, with its large texts left in the records (see BorrowedTexts): the
// pasted texts of sources and the texts, notes and parent texts of chunks. Everything else is encoded
// as encode() does, field for field, so the file's bytes are the same.

Value* fieldOf(Value& object, std::string_view key)
{
    for (auto& [name, value] : object.asObject())
        if (name == key) return &value;
    return nullptr;
}

void borrow(Value* field, std::string_view text, BorrowedTexts& borrowed)
{
    if (!field || text.empty()) return;
    *field = Value(std::string());  // an element of its object's list: its address stays
    borrowed[field] = text;
}

Value encodeBorrowing(const PersistedSourceDocument& source, BorrowedTexts& borrowed);
Value encodeBorrowing(const PersistedRAGIndex& index, BorrowedTexts& borrowed);

// A list of records, each encoded borrowing its texts.
template <class Item>
Value encodeEachBorrowing(const std::vector<Item>& items, BorrowedTexts& borrowed)
{
    wire::Array array;
    array.reserve(items.size());
    for (const Item& item : items) array.push_back(encodeBorrowing(item, borrowed));
    return Value(std::move(array));
}

Value encodeBorrowing(const PersistedSourceDocument& source, BorrowedTexts& borrowed)
{
    if (!source.pastedText) return encode(source);
    PersistedSourceDocument light = source;  // shares the pasted text, which may be megabytes
    light.pastedText = Shared<std::string>(std::string());
    Value value = encode(light);
    borrow(fieldOf(value, "pastedText"), source.pastedText->get(), borrowed);
    return value;
}

Value encodeBorrowing(const ChunkList& chunks, BorrowedTexts& borrowed)
{
    wire::Array array;
    array.reserve(chunks.size());
    for (const DocumentChunk& chunk : chunks) {
        Value value = encode(chunk);  // one chunk's texts copied for a moment
        borrow(fieldOf(value, "text"), chunk.text, borrowed);
        if (chunk.contextualNote) borrow(fieldOf(value, "contextualNote"), *chunk.contextualNote, borrowed);
        if (chunk.parentText) borrow(fieldOf(value, "parentText"), *chunk.parentText, borrowed);
        array.push_back(std::move(value));
    }
    return Value(std::move(array));
}

Value encodeBorrowing(const PersistedRAGIndex& index, BorrowedTexts& borrowed)
{
    PersistedRAGIndex light = index;  // shares its chunk lists; they and the sources are put in below
    light.sources.clear();
    light.chunksByDocument.clear();
    Value value = encode(light);
    *fieldOf(value, "sources") = encodeEachBorrowing(index.sources, borrowed);
    wire::Object lists;
    lists.reserve(index.chunksByDocument.size());
    for (const auto& [id, chunks] : index.chunksByDocument)
        lists.emplace_back(id.toString(), encodeBorrowing(chunks.get(), borrowed));
    *fieldOf(value, "chunksByDocument") = Value(std::move(lists));
    return value;
}

Value encodeBorrowing(const PersistedProject& project, BorrowedTexts& borrowed)
{
    PersistedProject light = project;  // shares the chunk lists; the indexes are put in below
    light.ragIndexes.clear();
    Value value = encode(light);
    *fieldOf(value, "ragIndexes") = encodeEachBorrowing(project.ragIndexes, borrowed);
    return value;
}

}  // namespace

Replacement saveProjectFile(const std::filesystem::path& path, const PersistedProject& project,
                            std::optional<FileIdentity> expected, const WriteFault* fault)
{
    // Written from the records as they are: the tree borrows their large texts and the bytes go to
    // the file a block at a time, so a save holds no second copy of the project's texts nor the file.
    BorrowedTexts borrowed;
    const wire::NestingCheck nesting;
    const Value root = encodeBorrowing(project, borrowed);
    if (Status held = heldByReader(nesting); !held.ok()) return Replacement{held, {}, {}};
    PropertyListWriter writer;
    if (Status prepared = writer.prepare(root, &borrowed); !prepared.ok())
        return Replacement{prepared, {}, {}};
    ReplaceOptions options;
    options.throughLinks = true;
    options.keepPermissions = true;
    options.expected = std::move(expected);
    options.fault = fault;
    return replaceFile(
        path,
        [&](const BlockSink& sink) { writer.writeTo([&](std::string_view block) { return sink(block); }); },
        options);
}

Status writeProjectFile(const std::filesystem::path& path, const PersistedProject& project,
                        const WriteFault* fault)
{
    return saveProjectFile(path, project, std::nullopt, fault).status;
}

}  // namespace lumisk::model
