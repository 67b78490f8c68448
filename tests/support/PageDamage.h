#pragma once

#include <QString>

// Damage written straight into the pages of a closed database file (page
// size 8192, ODS 12), for the validation tests: what a process killed
// half-way through its page writes can leave behind.
namespace PageDamage {

// Every primary record of the relation loses its pointer to its
// back-version: the old versions are left orphans, which the engine's
// validation reports as a warning ("orphan backversions"; it counts each
// back-version it reaches twice, so the warning shows only once most of a
// table's old versions are orphans). Returns how many records lost their
// pointer: 0 when the table was never updated or its old versions were
// collected.
int orphanBackVersions(const QString& file, int relationId);

// The first pointer page of RDB$RELATIONS (its relation number at byte 16)
// gets a wrong value in a header byte the engine trusts: the engine faults
// (SIGSEGV) as soon as it attaches the file or validates it, the way a
// damaged system page makes it fault. False when there was no such page.
bool faultingRelationsPage(const QString& file);

// The blob whose data holds `marker` (a small blob, kept whole on a data
// page of the relation) is lost: its record on the page no longer reads as
// a blob, as a page written half-way leaves it ("BLOB not found"). The row
// that refers to it stays. Returns how many blobs were lost this way.
int loseBlob(const QString& file, int relationId, const QByteArray& marker);

} // namespace PageDamage
