#pragma once
// The JSON form of the wire records (WireRecords.hpp): the request files that the studio writes and
// the flow runner and the export tool read, with one field list per record for both directions.
//
// Records are objects keyed by field name; tagged unions (routing, destination) are one-key objects
// whose value holds labelled values under their labels and an unlabelled one under "_0"; UUIDs are
// upper-case; an absent optional is left out; enumerations are their texts. The output is compact.
//
// Writing streams: a request file is encoded block by block into the file, never held whole in
// memory, and embeddings are read where they lie. Writing fails, with nothing written, when a real
// number is not finite. Any nesting a flow's chain of steps makes is written and read back: both
// directions run on a stack sized for the document (DeepStack.hpp).
// Reading names the place of the first problem ("flow.routing.byCase._0.done.end: ...").
// A runner may read a large run request in stages (readFlowRunRequestInStages): its chunk lists,
// found by their closing brackets without reading them, are read last, on a thread of their own.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/Error.hpp"
#include "lumisk/wire/Coding.hpp"
#include "lumisk/wire/WireRecords.hpp"

namespace lumisk::wire {

// --- reading ------------------------------------------------------------------------------------

// Decoders of one record at a node of a larger document; they throw DecodeFailure (Coding.hpp).
void decode(const Node& n, WireRAGChunk& out);
void decode(const Node& n, WireRAGAttachment& out);
void decode(const Node& n, WireAgentSpec& out);
void decode(const Node& n, WireToolSpec& out);
void decode(const Node& n, WireFlowDestination& out);
void decode(const Node& n, WireFlowRouting& out);
void decode(const Node& n, WireFlowSpec& out);
void decode(const Node& n, WireFlowRunRequest& out);
void decode(const Node& n, WireProjectExportRequest& out);

// Whole JSON texts. Fail with Error::badInput naming the place and the cause.
Result<WireFlowSpec> decodeFlowSpec(std::string_view json);
Result<WireFlowRunRequest> decodeFlowRunRequest(std::string_view json);
Result<WireProjectExportRequest> decodeProjectExportRequest(std::string_view json);
// decodeFlowSpec for a flow's JSON that the program carries in its own read-only data (an exported
// package embeds each flow so): its pages are given back to the system as they are read, as those of
// a mapped request file are, and read from the program's file again should they be needed, so that
// the text and the flow made of it are never both held whole. Text that isn't in memory mapped from
// a file is read as decodeFlowSpec reads it.
Result<WireFlowSpec> decodeEmbeddedFlowSpec(std::string_view json);

// Request files of at most this size are read.
inline constexpr std::size_t kMaxRequestFileBytes = std::size_t{8} << 30;

// Reads and decodes a request file. Fails with Error::io when the file can't be read and with
// Error::badInput when it holds no such request; the message names the file and the cause. Fails
// with Error::cancelled soon after `cancel` is raised: a large file is read for seconds.
Result<WireFlowRunRequest> readFlowRunRequest(const std::filesystem::path& path,
                                              const CancelToken& cancel = {});
Result<WireProjectExportRequest> readProjectExportRequest(const std::filesystem::path& path,
                                                          const CancelToken& cancel = {});

// The chunk lists of a run request read in stages (below), still being read on a thread of their own
// in the file's order. Each list is filled in the attachment that holds it once it is read: until
// waitFor() has said so, the list must not be looked at. Stops reading when destroyed.
class PendingChunkLists {
public:
    // Called once when a wait has to wait, before it does (a runner says what it waits for).
    using OnWaiting = std::function<void()>;

    virtual ~PendingChunkLists() = default;
    // Waits until `chunks` (an attachment's list in the request this came with) and every list
    // before it in the file are read. A list this doesn't know needs no wait. The error is the one
    // readFlowRunRequest gives for the file, which can't be read after all, or Error::cancelled soon
    // after `cancel` is raised (the lists are then still being read).
    virtual Status waitFor(const std::vector<WireRAGChunk>& chunks, const CancelToken& cancel = {},
                           const OnWaiting& onWaiting = {}) = 0;
    // Waits until every list is read; the same errors.
    virtual Status waitForAll(const CancelToken& cancel = {}, const OnWaiting& onWaiting = {}) = 0;
};

// A run request whose flow and input are read, and whose chunk lists may not be yet.
struct StagedRunRequest {
    WireFlowRunRequest request;
    std::unique_ptr<PendingChunkLists> pending;  // nothing when every list is read already
    // For a conversational flow, the digest of the flow as the file holds it (its text around the
    // chunk lists, and the lists' bytes), which its kept turns are keyed by; empty otherwise, and for
    // a file read whole.
    std::string flowDigest;
};

// readFlowRunRequest for a runner that starts before a large request is all read: the text around
// the attachments' chunk lists (the flow, its steps, the run's input) is read first, and the lists,
// most of a request of embeddings, afterwards in the background. A file that doesn't read that way is
// read whole, as readFlowRunRequest reads it, with the same errors (Error::cancelled too, soon after
// `cancel` is raised).
Result<StagedRunRequest> readFlowRunRequestInStages(const std::filesystem::path& path,
                                                    const CancelToken& cancel = {});

// --- writing ------------------------------------------------------------------------------------

// The compact JSON text of a record; fails with Error::badInput for a value that can't be written
// (see the header comment). For small documents and tests: request files go through the writers below.
Result<std::string> encodeJson(const WireFlowSpec& spec);
Result<std::string> encodeJson(const WireFlowRunRequest& request);
Result<std::string> encodeJson(const WireProjectExportRequest& request);

// Writes a request file: a new file readable by its owner only (0600), streamed into a temporary
// file beside `path` and renamed over it once complete, so that `path` holds the whole request or
// keeps what it held. Fails with Error::badInput when the request can't be written as JSON and with
// Error::io when the file can't; either way no part of the request is left behind. The file is not
// waited onto the disk: it lives only while a tool reads it. `fault` is the test seam of a full disk.
Status writeRequestFile(const std::filesystem::path& path, const WireFlowRunRequest& request,
                        const WriteFault* fault = nullptr);
Status writeRequestFile(const std::filesystem::path& path, const WireProjectExportRequest& request,
                        const WriteFault* fault = nullptr);

// Writes a flow's compact JSON (the text encodeJson gives) to a file the same way, never holding the
// whole text: the data file of an exported package, which may carry indexes of hundreds of megabytes.
// Readable by everyone the umask allows, like the package's other files. Fails with Error::cancelled,
// nothing written, soon after `cancel` is raised.
Status writeFlowSpecFile(const std::filesystem::path& path, const WireFlowSpec& spec,
                         const CancelToken& cancel = {});

// Writes a file from what a producer hands its sink (writeFileAtomically, StagedFolder::write).
using FileWrite = std::function<Status(const BlockProducer& produce)>;

// The same through `write`, which writes the file `fileName` (named in messages).
Status writeFlowSpec(const WireFlowSpec& spec, std::string_view fileName, const FileWrite& write,
                     const CancelToken& cancel = {});

}  // namespace lumisk::wire
