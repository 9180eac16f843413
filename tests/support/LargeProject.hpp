#pragma once
// A project of one large index, as the studio would save it: for runs that open a big project file.

#include <algorithm>
#include <string>

#include "lumisk/core/Uuid.hpp"
#include "model/PersistedProject.hpp"

namespace lumisk::test {

// One index named `name`, searching by `kind` and selected, whose `count` chunks come `perSource` to
// a Markdown source "<stem> N.md". `fill(i, chunk)` gives chunk i what it holds besides its number in
// its source and its source's name, which it finds as the first part of its breadcrumb.
template <class Fill>
model::PersistedProject oneIndexProject(const std::string& name, model::IndexKind kind, std::size_t count,
                                        std::size_t perSource, const std::string& stem, Fill&& fill)
{
    model::PersistedProject project;
    model::PersistedRAGIndex index;
    index.id = Uuid::make();
    index.name = name;
    model::Variant variant;
    variant.name = "Default";
    variant.settings.index = kind;
    variant.settings.enrichments.clear();
    index.variants = {variant};
    index.selectedVariantID = variant.id;
    for (std::size_t first = 0; first < count; first += perSource) {
        model::PersistedSourceDocument source;
        source.id = Uuid::make();
        source.name = stem + " " + std::to_string(first / perSource) + ".md";
        source.type = model::SourceType::markdown;
        model::ChunkList chunks;
        for (std::size_t i = first; i < std::min(first + perSource, count); ++i) {
            model::DocumentChunk chunk;
            chunk.index = static_cast<std::int64_t>(i - first + 1);
            chunk.breadcrumb = {source.name};
            fill(i, chunk);
            chunks.push_back(std::move(chunk));
        }
        source.chunkCount = static_cast<std::int64_t>(chunks.size());
        index.chunksByDocument[source.id] = Shared<model::ChunkList>(std::move(chunks));
        index.sources.push_back(std::move(source));
    }
    project.ragIndexes.push_back(std::move(index));
    project.selectedRAGIndexID = project.ragIndexes[0].id;
    project.selectedNavigatorItem = model::NavigatorSelection::rag(project.selectedRAGIndexID);
    return project;
}

}  // namespace lumisk::test
