/*
 * Turns two AppState signals into one batched callback. Both handlers end in note(), which drops
 * muted, unwatched and filtered notices and adds the others to pending_. The first notice of a
 * batch queues flush(), which hands over everything gathered by then.
 */
#include "model/ChangeWatcher.hpp"

#include <QMetaObject>

namespace lumisk::model {

ChangeWatcher::ChangeWatcher(AppState* state, std::initializer_list<AppState::Field> fields, Refresh refresh,
                             QObject* parent)
    : ChangeWatcher(state, std::set<AppState::Field>(fields), std::move(refresh), parent)
{
}

ChangeWatcher::ChangeWatcher(AppState* state, std::set<AppState::Field> fields, Refresh refresh,
                             QObject* parent)
    : QObject(parent), fields_(std::move(fields)), refresh_(std::move(refresh))
{
    connect(state, &AppState::itemChanged, this, [this](AppState::Field list, const Uuid& id) {
        // Remembered even when note() drops the item. Otherwise the changed() that follows would
        // count as a whole-list change and slip past the item filter.
        itemNoticeOf_ = list;
        note(list, id);
    });
    connect(state, &AppState::changed, this, [this](AppState::Field field) {
        // The changed() that closes an item change was noted with its item already.
        const bool closesItemNotice = itemNoticeOf_ == field;
        itemNoticeOf_.reset();
        if (!closesItemNotice) note(field, std::nullopt);
    });
}

void ChangeWatcher::setItemFilter(AppState::Field list, std::optional<Uuid> id)
{
    if (id)
        filters_[list] = *id;
    else
        filters_.erase(list);
}

void ChangeWatcher::note(AppState::Field field, const std::optional<Uuid>& item)
{
    // Muting is tested when a notice arrives, so changes gathered before a guard are still
    // delivered.
    if (muted_ > 0 || !fields_.contains(field)) return;
    if (item) {
        const auto filter = filters_.find(field);
        if (filter != filters_.end() && filter->second != *item) return;
        pending_.items[field].insert(*item);
    } else {
        pending_.wholeFields.insert(field);
    }
    pending_.fields.insert(field);
    schedule();
}

void ChangeWatcher::schedule()
{
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &ChangeWatcher::flush, Qt::QueuedConnection);
}

void ChangeWatcher::flush()
{
    scheduled_ = false;
    // After a direct flush(), the queued call still comes and usually finds nothing left.
    if (pending_.fields.empty()) return;
    const Changes changes = std::move(pending_);
    // Emptied before the callback, so notices raised during the refresh start a new batch.
    pending_ = Changes();
    refresh_(changes);
}

}  // namespace lumisk::model
