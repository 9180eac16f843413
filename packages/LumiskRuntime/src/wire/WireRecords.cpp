/*
 * Copies, compares, destroys and measures flow trees, and reads lists of chunks that are either
 * held in memory or composed on demand. The tree work runs on explicit lists of pending nodes
 * instead of recursion, so a very long flow costs heap memory and not call stack. One step handles
 * a single node without what follows it, then queues its children; pairing two trees by child
 * position relies on both listing their children in the same order. Chunk readers go through one
 * accessor that hides which of the two forms is behind it.
 */
#include "lumisk/wire/WireRecords.hpp"

#include <algorithm>
#include <cassert>
#include <new>
#include <utility>
#include <vector>

namespace lumisk::wire {

namespace {

using Destination = WireFlowDestination;
using Routing = WireFlowRouting;

// Calls f(child) for each destination directly below d (through an agent's routing, a branch's two
// ways and a tool's next step), skipping those moved from.
template <class D, class F>
void forEachChild(D& d, F&& f)
{
    const auto routing = [&](auto& next) {
        if (!next) return;
        if (auto* single = std::get_if<Routing::Single>(&next->value)) {
            f(single->destination);
        } else {
            for (auto& [name, destination] : std::get<Routing::ByCase>(next->value).destinations)
                f(destination);
        }
    };
    const auto boxed = [&](auto& box) {
        if (box) f(*box);
    };
    if (auto* agent = std::get_if<Destination::Agent>(&d.value)) {
        routing(agent->next);
    } else if (auto* branch = std::get_if<Destination::Branch>(&d.value)) {
        boxed(branch->then);
        boxed(branch->otherwise);
    } else if (auto* tool = std::get_if<Destination::Tool>(&d.value)) {
        boxed(tool->next);
    }
}

// `from` without what follows it: each of its children an End, to be filled in by the caller.
Destination shallowCopy(const Destination& from)
{
    if (const auto* agent = std::get_if<Destination::Agent>(&from.value)) {
        // The ByCase path below relies on a default Routing holding ByCase, since std::get would
        // throw on another alternative; Single is set explicitly. `from` must not have been moved
        // from here, as its routing is dereferenced unchecked.
        Destination::Agent copy{agent->agent, Box<Routing>()};
        if (std::holds_alternative<Routing::Single>(agent->next->value)) {
            copy.next->value = Routing::Single{};
        } else {
            auto& destinations = std::get<Routing::ByCase>(copy.next->value).destinations;
            // Names arrive in the source's own order, so the end is the right hint for each. The
            // copy constructor pairs children by position and needs this same order.
            for (const auto& [name, destination] : std::get<Routing::ByCase>(agent->next->value).destinations)
                destinations.emplace_hint(destinations.end(), name, Destination());
        }
        return {std::move(copy)};
    }
    if (const auto* branch = std::get_if<Destination::Branch>(&from.value))
        return {Destination::Branch{branch->field, branch->op, branch->value, Box<Destination>(),
                                    Box<Destination>()}};
    if (const auto* tool = std::get_if<Destination::Tool>(&from.value))
        return {Destination::Tool{tool->tool, Box<Destination>()}};
    return {std::get<Destination::End>(from.value)};
}

// Whether a and b are equal but for what follows them.
bool shallowEqual(const Destination& a, const Destination& b)
{
    // Settles the kind first, so the std::get calls on b below can't throw.
    if (a.value.index() != b.value.index()) return false;
    if (const auto* x = std::get_if<Destination::Agent>(&a.value)) {
        const auto& y = std::get<Destination::Agent>(b.value);
        if (!(x->agent == y.agent) || x->next->value.index() != y.next->value.index()) return false;
        if (const auto* cases = std::get_if<Routing::ByCase>(&x->next->value)) {
            const auto& other = std::get<Routing::ByCase>(y.next->value).destinations;
            // Equal sizes keep `it` from running past the end of `other` while the names are
            // compared in step.
            if (cases->destinations.size() != other.size()) return false;
            auto it = other.begin();
            for (const auto& [name, destination] : cases->destinations)
                if (name != (it++)->first) return false;
        }
        return true;
    }
    if (const auto* x = std::get_if<Destination::Branch>(&a.value)) {
        const auto& y = std::get<Destination::Branch>(b.value);
        return x->field == y.field && x->op == y.op && x->value == y.value;
    }
    if (const auto* x = std::get_if<Destination::Tool>(&a.value))
        return x->tool == std::get<Destination::Tool>(b.value).tool;
    return std::get<Destination::End>(a.value) == std::get<Destination::End>(b.value);
}

// The children of a destination in order, as pointers.
template <class D>
std::vector<D*> childrenOf(D& d)
{
    std::vector<D*> out;
    forEachChild(d, [&](D& child) { out.push_back(&child); });
    return out;
}

}  // namespace

WireFlowDestination::WireFlowDestination(const WireFlowDestination& other)
{
    // Each pair is a source node and the place its copy goes. For a branch, the first round writes
    // the branch with two Ends, then queues both ways; later rounds overwrite those Ends.
    std::vector<std::pair<const Destination*, Destination*>> pending{{&other, this}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        to->value = shallowCopy(*from).value;
        const std::vector<const Destination*> sources = childrenOf(*from);
        // Taken only after the assignment above, which replaces the boxes and maps these pointers
        // lead into.
        const std::vector<Destination*> targets = childrenOf(*to);
        for (std::size_t i = 0; i < sources.size(); ++i) pending.emplace_back(sources[i], targets[i]);
    }
}

WireFlowDestination& WireFlowDestination::operator=(const WireFlowDestination& other)
{
    // The full copy exists before the old value goes, so a copy that throws leaves this object as
    // it was, and `other` may be a node inside this very tree.
    if (this != &other) *this = WireFlowDestination(other);
    return *this;
}

WireFlowDestination::~WireFlowDestination()
{
    // Children move out before their parent goes, so each destruction below goes one step deep. Without
    // memory for the list, what is left is destroyed as it stands.
    try {
        std::vector<Destination> pending;
        const auto take = [&](Destination& child) {
            // Ends have nothing below them and stay where they are, which spares the list an
            // entry.
            if (!std::holds_alternative<Destination::End>(child.value)) pending.push_back(std::move(child));
        };
        forEachChild(*this, take);
        while (!pending.empty()) {
            // Moved out before its children are taken, because adding them can reallocate the list
            // and would invalidate a reference into it.
            Destination next = std::move(pending.back());
            pending.pop_back();
            forEachChild(next, take);
        }
    } catch (const std::bad_alloc&) {
    }
}

std::size_t longestPath(const WireFlowSpec& spec)
{
    // The starting point counts as one step and the destinations of the spec's routing as the
    // second. A routing straight to End gives 1; agent, then branch, then tool, then End gives 4.
    std::size_t longest = 1;
    std::vector<std::pair<const Destination*, std::size_t>> pending;
    const auto routing = [&](const Routing& next) {
        if (const auto* single = std::get_if<Routing::Single>(&next.value)) {
            pending.emplace_back(&single->destination, 2);
        } else {
            for (const auto& [name, destination] : std::get<Routing::ByCase>(next.value).destinations)
                pending.emplace_back(&destination, 2);
        }
    };
    routing(spec.routing);
    while (!pending.empty()) {
        const auto [step, steps] = pending.back();
        pending.pop_back();
        // An End adds no step, so it is dropped before the maximum is updated.
        if (std::holds_alternative<Destination::End>(step->value)) continue;
        longest = std::max(longest, steps);
        forEachChild(
            *step, [&, steps = steps](const Destination& child) { pending.emplace_back(&child, steps + 1); });
    }
    return longest;
}

bool operator==(const WireFlowDestination& a, const WireFlowDestination& b)
{
    std::vector<std::pair<const Destination*, const Destination*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        // Must come before the children are paired: matching kinds and case names give both lists
        // the same length and order, which the indexing of `right` depends on.
        if (!shallowEqual(*x, *y)) return false;
        const std::vector<const Destination*> left = childrenOf(*x);
        const std::vector<const Destination*> right = childrenOf(*y);
        for (std::size_t i = 0; i < left.size(); ++i) pending.emplace_back(left[i], right[i]);
    }
    return true;
}

bool operator==(const WireRAGChunk& a, const WireRAGChunk& b)
{
    if (a.id != b.id || a.breadcrumb != b.breadcrumb || a.searchableText != b.searchableText ||
        a.packableText != b.packableText || a.embedding.has_value() != b.embedding.has_value())
        return false;
    // Both or neither have an embedding by now. Comparing the handles first avoids going through
    // the contents when the two share one.
    return !a.embedding || *a.embedding == *b.embedding || **a.embedding == **b.embedding;
}

// The result refers either into the held list or to `scratch`, so `scratch` must outlive its use,
// and another call with the same one may overwrite it. The index must be below size(); it is not
// checked here.
const WireRAGChunk& WireRAGChunks::at(std::size_t i, WireRAGChunk& scratch) const
{
    if (!composer_) return (*held_)[i];
    composer_->compose(i, scratch);
    return scratch;
}

std::vector<WireRAGChunk> WireRAGChunks::all() const
{
    if (!composer_) return *held_;
    std::vector<WireRAGChunk> chunks(composer_->size());
    // Composes straight into the list's own elements, with no scratch chunk to copy from.
    for (std::size_t i = 0; i < chunks.size(); ++i) composer_->compose(i, chunks[i]);
    return chunks;
}

// Only for chunks held in memory: composed ones have no list to refer to. The assert checks this
// in debug builds only, so callers elsewhere use at() or all().
const std::vector<WireRAGChunk>& WireRAGChunks::operator*() const
{
    assert(!composer_);
    return *held_;
}

bool operator==(const WireRAGChunks& a, const WireRAGChunks& b)
{
    if (a.sharesWith(b)) return true;
    if (a.size() != b.size()) return false;
    // Two scratch chunks are needed: with one, composing the right side would overwrite the left,
    // and the chunk would be compared with itself.
    WireRAGChunk left, right;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a.at(i, left) == b.at(i, right))) return false;
    return true;
}

// Unlike shallowEqual, this includes what follows. The agent is compared first, so a mismatch
// there skips the routing.
bool operator==(const WireFlowDestination::Agent& a, const WireFlowDestination::Agent& b)
{
    return a.agent == b.agent && a.next == b.next;
}

// Position matters: the same test with two differing ways swapped is unequal.
bool operator==(const WireFlowDestination::Branch& a, const WireFlowDestination::Branch& b)
{
    return a.field == b.field && a.op == b.op && a.value == b.value && a.then == b.then &&
           a.otherwise == b.otherwise;
}

bool operator==(const WireFlowDestination::Tool& a, const WireFlowDestination::Tool& b)
{
    return a.tool == b.tool && a.next == b.next;
}

}  // namespace lumisk::wire
