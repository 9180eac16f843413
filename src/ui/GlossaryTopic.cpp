/*
 * Holds the glossary's texts in one constant table and serves them as QStrings. There are two ways
 * into the table: texts() goes from a topic to its row by position, and serves rawValue, title,
 * summary, explanation and example, while glossaryTopic() searches the rows by case name to get
 * back from a stored string to a topic. The position lookup works only while the rows stand in the
 * order of the enum in the header, so the two must be changed together. The table is never
 * modified, and each accessor builds a new string from it.
 */
#include "ui/GlossaryTopic.hpp"

namespace lumisk::ui {

namespace {

// One row of the glossary. The pointers refer to string literals, which live as long as the
// process, so a row owns nothing and needs no cleanup.
struct TopicTexts {
    // Read only by glossaryTopic(), which returns it for a matching name. The lookup by topic
    // trusts the row's position and does not check this field.
    GlossaryTopic topic;
    // Spelled exactly like the enumerator and compared character by character in glossaryTopic(),
    // so changing it means that strings holding the old spelling no longer find their topic. Keep
    // it ASCII, since it is read as Latin-1.
    const char* rawValue;
    // Also goes into the help tooltip in lower case, so it has to read well after "What is".
    const char* title;
    // A single sentence; the popover shows it under the title in the secondary colour.
    const char* summary;
    const char* explanation;
    // The popover adds the "EXAMPLE" heading itself, so the text starts straight with the case.
    const char* example;
};

// clang-format off
const TopicTexts kTopics[] = {
    {GlossaryTopic::chunkingStrategy, "chunkingStrategy", "Chunking strategy",
     "How a document gets cut into the small pieces that are actually indexed and searched.",
     "RAG never searches a whole document \u2014 it searches chunks. How you draw the cut lines changes what ends up together in one chunk, which changes what the model can see at once.\n\n"
     "\u2022 Fixed \u2014 cuts every N tokens, ignoring sentence or paragraph boundaries. Simple and predictable, but can slice a sentence in half.\n\n"
     "\u2022 Paragraph \u2014 cuts on blank lines, so each chunk is one natural paragraph. Keeps ideas together, but chunk sizes vary a lot.\n\n"
     "\u2022 Heading-aware \u2014 cuts at Markdown headings, splitting any section bigger than the target and folding consecutive small sections together up to it. Best when your source has real structure.",
     "A 900-token \"Troubleshooting\" section with 3 subheadings becomes 3 even chunks with Fixed, ~6 uneven chunks with Paragraph. With Heading-aware, each subheading over the target gets its own chunk; subheadings under it fold together, so raising the target can merge all 3 into fewer, and lowering it can push back toward 3."},
    {GlossaryTopic::chunkSize, "chunkSize", "Target chunk size",
     "How many tokens go into each chunk before it's indexed.",
     "Smaller chunks are more precise \u2014 a search match is more likely to be exactly on-topic \u2014 but you need more of them to cover the same document. Larger chunks give the model more surrounding context per match, but a match can drag in unrelated text sitting in the same chunk.",
     "At 150 tokens, chunks are almost single-paragraph and very targeted. At 800 tokens, a chunk can span a whole subsection, so one match brings a lot of context \u2014 including parts that don't answer the question."},
    {GlossaryTopic::overlap, "overlap", "Overlap",
     "How much text the end of one chunk repeats at the start of the next one.",
     "Chunk boundaries are arbitrary \u2014 they can land in the middle of an idea. Overlap copies a slice of text into both neighboring chunks so that idea isn't lost no matter which chunk gets retrieved. Higher overlap means a larger index for the same document, but less risk of a mid-sentence cut hiding an answer.",
     "With a 400-token chunk size and 10% overlap, chunk 2 starts with roughly the last 40 tokens of chunk 1, so a sentence that spans the boundary appears intact in at least one chunk."},
    {GlossaryTopic::index, "index", "Index",
     "The data structure that finds candidate chunks for a question.",
     "\u2022 Keyword \u2014 BM25 full-text search. Matches exact words and phrases; great for names, codes, and jargon; misses paraphrases.\n\n"
     "\u2022 Vector \u2014 embeddings built on this computer and shipped in the bundle. Matches by meaning, so it finds relevant text even with completely different wording.\n\n"
     "\u2022 Hybrid \u2014 runs keyword and vector search together and fuses the ranked results. Usually the best default.\n\n"
     "\u2022 Spotlight \u2014 left to the system's own search: the playground and evaluation don't search it; agents and flows search it by keyword.",
     "Query: \"car won't start\". A document says \"vehicle fails to turn on.\" Keyword search finds nothing \u2014 no shared words. Vector search finds it, because the two phrases mean the same thing."},
    {GlossaryTopic::enrichment, "enrichment", "Enrichment",
     "Extra processing applied to chunks at build time to make them easier to find or use later.",
     "\u2022 Contextual notes \u2014 a model writes a one-line note on where each chunk sits in the document, which helps retrieval when the chunk text alone is ambiguous.\n\n"
     "\u2022 Generated questions \u2014 a model drafts likely questions each chunk answers, and those get indexed too, so a user's phrasing matches even if it never appears in the source text.\n\n"
     "\u2022 Parent\u2013child \u2014 chunks are indexed small for precise matching, but when one matches, its full parent section is sent to the model instead of just the small piece.",
     "A chunk that just says \"Reduces battery drain by 40%\" is hard to match on its own. A contextual note adds \"From: Settings > Battery > Low Power Mode\", so a question about Low Power Mode can find it."},
    {GlossaryTopic::queryTransform, "queryTransform", "Query transform",
     "What happens to the user's question before it's used to search the index.",
     "\u2022 Direct \u2014 searches with the question exactly as typed.\n\n"
     "\u2022 Query rewrite \u2014 a model turns the raw question into a cleaner search query first.\n\n"
     "\u2022 Multi-query \u2014 a model drafts 2\u20133 different phrasings, searches with each, and merges the results.\n\n"
     "\u2022 HyDE \u2014 a model drafts a hypothetical answer first, then searches using that drafted answer's text (answers often read more like the source text than questions do).\n\n"
     "\u2022 Tool (agentic) \u2014 every other option above decides on one search plan up front, runs it, and stops. Tool (agentic) instead hands the model a search tool and lets it drive: for each question it decides whether to call the tool at all, what to search for, and \u2014 after reading what came back \u2014 whether to call it again with a different query before answering. It might search zero times (if it's confident already), once, or several times in a row, each one informed by the last. That's the trade: more flexible than a fixed plan, but slower and less predictable, since the number of model round-trips isn't known ahead of time.",
     "Question: \"Why is my phone hot?\" Direct searches that exact sentence. Rewrite might search \"causes of device overheating\". HyDE would draft \"The device may overheat due to heavy background processing or a failing battery...\" and search with that text. Tool (agentic) doesn't decide any of that in advance \u2014 it might call the tool with \"battery overheating causes\", read the results, decide they're too general, and call it again with \"charging habits and heat\" before answering \u2014 or, for an easy question, just answer without searching at all."},
    {GlossaryTopic::rerank, "rerank", "Rerank with model",
     "A second, more expensive pass that reorders the chunks the index already returned.",
     "The index's ranking (a keyword score, a vector similarity, or a fusion of both) is fast but approximate. Reranking sends the question and each candidate chunk to a model, which scores relevance directly and reorders the list \u2014 usually more accurate, at the cost of one extra model call per query.",
     "The index returns 6 chunks ranked by keyword score; the true best answer lands at #4 because it uses different wording. Reranking reads all 6 against the question and moves it to #1."},
    {GlossaryTopic::topK, "topK", "Top-k",
     "How many chunks are pulled from the index for a single question.",
     "A higher top-k casts a wider net, which helps recall \u2014 the right chunk is more likely to be somewhere in the list \u2014 but adds more text for reranking and context packing to work through, and raises the chance of irrelevant chunks crowding out the context budget.",
     "Top-k = 6 means the 6 highest-scoring chunks move on to the next stage, even if a 7th chunk was also a decent match."},
    {GlossaryTopic::contextBudget, "contextBudget", "Context budget",
     "The token ceiling for everything sent to the model: instructions, retrieved chunks, the question, and the answer.",
     "Retrieved chunks are added in rank order until this budget is used up, so raising it lets more retrieved context through, at the cost of a bigger prompt per query and less headroom before the model's context window limit.",
     "A 3,000-token budget might break down as ~120 tokens of instructions, ~2,400 tokens of retrieved chunks, ~40 tokens for the question, and ~440 tokens reserved for the answer."},
};
// clang-format on

const TopicTexts& texts(GlossaryTopic topic)
{
    // The enumerators count from 0 in declaration order, so chunkingStrategy reads row 0 and
    // contextBudget, the ninth, reads row 8. A topic added in the middle of the enum needs its row
    // at the same place in the table, or each topic from there on shows a neighbour's texts. There
    // is no range check: the value must be one of the declared enumerators.
    return kTopics[static_cast<int>(topic)];
}

}  // namespace

// Lists the topics in the order of the enum. The reference stays valid for the whole run, since it
// refers to a static array, so callers can iterate over it without copying.
const std::array<GlossaryTopic, 9>& allGlossaryTopics()
{
    // The size is part of the type here and in the header. A tenth initializer without a larger
    // size does not compile, but a larger size without a new initializer does: the spare element
    // becomes value 0, a second chunkingStrategy.
    static const std::array<GlossaryTopic, 9> topics{
        GlossaryTopic::chunkingStrategy, GlossaryTopic::chunkSize,
        GlossaryTopic::overlap,          GlossaryTopic::index,
        GlossaryTopic::enrichment,       GlossaryTopic::queryTransform,
        GlossaryTopic::rerank,           GlossaryTopic::topK,
        GlossaryTopic::contextBudget};
    return topics;
}

// Gives the text form that glossaryTopic() turns back into the same topic, so the pair can be used
// to store a topic and read it again.
QString rawValue(GlossaryTopic topic)
{
    return QString::fromLatin1(texts(topic).rawValue);
}

// Searches by name instead of position, so it does not depend on the order of the rows. "topK"
// gives the topic topK, while "TopK", "topK " with a trailing space and an empty string give
// nothing, as no row's name equals them.
std::optional<GlossaryTopic> glossaryTopic(const QString& text)
{
    // A linear scan is enough for nine short names. QLatin1String wraps the literal without
    // copying it, so no temporary QString is made for each row.
    for (const TopicTexts& entry : kTopics)
        if (text == QLatin1String(entry.rawValue)) return entry.topic;
    // An unknown name is an ordinary result, not an error: the caller has to test the optional
    // before using it.
    return std::nullopt;
}

QString title(GlossaryTopic topic)
{
    return QString::fromUtf8(texts(topic).title);
}
QString summary(GlossaryTopic topic)
{
    return QString::fromUtf8(texts(topic).summary);
}
QString explanation(GlossaryTopic topic)
{
    return QString::fromUtf8(texts(topic).explanation);
}
QString example(GlossaryTopic topic)
{
    return QString::fromUtf8(texts(topic).example);
}

// Builds the question from the title, so a renamed title changes the tooltip with it. "Top-k"
// becomes "What is top-k?" and "Context budget" becomes "What is context budget?".
QString helpTooltip(GlossaryTopic topic)
{
    // toLower() lowers the whole title, not just its first letter, so an acronym in a title would
    // lose its capitals here. It does not follow the user's locale, so the result is the same on
    // each system.
    return QStringLiteral("What is ") + title(topic).toLower() + QLatin1Char('?');
}

}  // namespace lumisk::ui
