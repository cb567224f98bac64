#pragma once
// A small record of the working files that jobs are writing in the user's
// folders ("Trip.fennlow-part-….mov"), so that the next start removes what a
// crash or a kill left behind. Only names of the jobs' own working pattern
// are ever removed.
#include <filesystem>

namespace fennlow {

// The record in the data folder.
std::filesystem::path working_files_record(const std::filesystem::path& data_dir);

// Adds a working path of this process before its job writes it, and forgets
// it once the job has moved or removed it. Failures to write the record are
// ignored: the job itself goes on.
void note_working_path(const std::filesystem::path& record, const std::filesystem::path& working);
void forget_working_path(const std::filesystem::path& record, const std::filesystem::path& working);

// At start: removes every recorded working file or folder of a process that
// is no longer running, when its name is a job's working name, and keeps the
// rest in the record. An unreadable record is moved aside.
void sweep_working_paths(const std::filesystem::path& record);

}  // namespace fennlow
