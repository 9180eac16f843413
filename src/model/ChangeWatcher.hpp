#pragma once
// One screen's view of the document's change notices: the fields it shows (and, for an item list,
// optionally only one item), gathered into one refresh per turn of the event loop, with the
// screen's own edits left out. A screen that shows one flow of 500 nodes learns which flow changed;
// a screen that writes a field while the user types doesn't rebuild itself in answer.
//
// GUI thread. The watcher is a child of its screen and stops with it.

#include <QObject>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>

#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"

namespace lumisk::model {

// What changed since the last refresh.
struct Changes {
    std::set<AppState::Field> fields;                 // every field that changed, whole or in part
    std::set<AppState::Field> wholeFields;            // fields written or changed other than item by item
    std::map<AppState::Field, std::set<Uuid>> items;  // items changed in place, by list

    bool has(AppState::Field field) const { return fields.contains(field); }
    // True when the item may have changed: it changed in place, or its whole list did.
    bool hasItem(AppState::Field list, const Uuid& id) const
    {
        if (wholeFields.contains(list)) return true;
        const auto found = items.find(list);
        return found != items.end() && found->second.contains(id);
    }
};

class ChangeWatcher : public QObject {
    Q_OBJECT

public:
    using Refresh = std::function<void(const Changes&)>;

    ChangeWatcher(AppState* state, std::initializer_list<AppState::Field> fields, Refresh refresh,
                  QObject* parent);
    // The fields worked out at run time (the union of what several rules read).
    ChangeWatcher(AppState* state, std::set<AppState::Field> fields, Refresh refresh, QObject* parent);

    // Passes on only item changes of `list` that concern `id` (whole-list changes always pass);
    // nothing lifts the filter of other lists. An empty id shows every item again.
    void setItemFilter(AppState::Field list, std::optional<Uuid> id);

    // While the guard lives, notices are dropped: the screen's own edit needs no refresh.
    class Guard {
    public:
        explicit Guard(ChangeWatcher* watcher) : watcher_(watcher) { ++watcher_->muted_; }
        ~Guard() { --watcher_->muted_; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        ChangeWatcher* watcher_;
    };
    [[nodiscard]] Guard ownEdit() { return Guard(this); }

    // Runs a pending refresh now (a screen about to be read by a test or shown).
    void flush();
    // A refresh waits for the event loop.
    bool isPending() const { return !pending_.fields.empty(); }

private:
    void note(AppState::Field field, const std::optional<Uuid>& item);
    void schedule();

    std::set<AppState::Field> fields_;
    std::map<AppState::Field, Uuid> filters_;
    Refresh refresh_;
    Changes pending_;
    std::optional<AppState::Field> itemNoticeOf_;  // the list whose changed() follows an itemChanged()
    bool scheduled_ = false;
    int muted_ = 0;
};

}  // namespace lumisk::model
