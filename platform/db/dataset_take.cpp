/*
 * Hands all records of one open dataset to another, then settles both cursors. Every check runs
 * before the store call, so a refused call changes neither dataset; the source is reset and
 * notified before this dataset moves its own cursor.
 */
#include <nvk/db/dataset.h>
#include <nvk/db/detail/dataset_common.h>
#include <nvk/db/detail/record_store.h>

#include <algorithm>

namespace nvk::db {

void TDataSet::TakeRecords(TDataSet& source) {
  CheckActive();
  source.CheckActive();
  if (FState != TDataSetState::dsBrowse || source.FState != TDataSetState::dsBrowse)
    detail::DatabaseError(u"Records are taken only between datasets in browse mode");
  if (!FStore->SameLayout(*source.FStore))
    detail::DatabaseError(u"Dataset '" + source.Name() + u"' holds other fields than dataset '" +
                          Name() + u"'");
  if (source.FStore->Count() == 0) return;
  const size_t pos = FStore->TakeRecords(*source.FStore);
  source.RefreshView();
  source.FCur = -1;
  source.FBof = source.FEof = true;
  source.DataEvent(TDataEvent::deDataSetChange);
  // As Post leaves the dataset after storing the last record.
  RefreshView();
  const int count = ViewCount();
  // The clamp keeps the cursor on a row: an index of 3 in a view of 3 becomes 2.
  FCur = count == 0 ? -1 : std::min(OrderToView(pos), count - 1);
  FBof = FEof = count == 0;
  DataEvent(TDataEvent::deUpdateState);
  DataEvent(TDataEvent::deDataSetChange);
}

}  // namespace nvk::db
