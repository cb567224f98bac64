#pragma once
// The indexer thread of a source: walks its folder in batches, merges what it
// finds into the index, reports "library-progress", drops the items whose
// files are gone, stores the listing, and then starts watching the folder.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "library/index.h"

namespace fennlow {

inline constexpr size_t kScanBatch = 500;

// The body of the indexer thread.
void index_source(std::shared_ptr<LibraryContext> context, std::shared_ptr<SourceIndex> index);

// Walks the index's root, merges every media file found into the index and,
// after a walk that missed nothing, drops the items whose files are gone.
// `between_batches` runs after each batch but the last. Answers false when
// the index was stopped meanwhile (nothing is pruned then). Nothing else may
// remove items while it runs.
bool scan_into_index(SourceIndex& index, const std::function<void()>& between_batches);

// Writes the index's whole listing to the database in one transaction.
void persist_index(SourceIndex& index);

// "library-progress" {"sourceId", "found", "complete"}
void emit_library_progress(const LibraryContext& context, const std::string& source_id, size_t found, bool complete);

// The current time as Unix milliseconds; 0 before 1970.
int64_t now_unix_ms();

}  // namespace fennlow
