// An output file written under a temporary name beside its own, and renamed
// to its name when the run has written it whole: a failed or interrupted run
// never leaves a partial file under the name, and a file already there stays
// until the new one replaces it.
//
// SIGINT, SIGTERM and SIGHUP remove the temporary files and then end the
// program as the signal would have (a signal ignored when the program
// started, as under nohup, stays ignored).
#ifndef CORVAN_STAGED_FILE_H
#define CORVAN_STAGED_FILE_H

#include <string>

namespace corvan {

class StagedFile {
public:
    // Creates ".NAME.corvan-PID" in the directory of path (of the file a
    // symbolic link names), with the mode a new file gets. A path that names
    // something other than a regular file (/dev/null, a pipe) is written in
    // place. Throws InputError "cannot create PATH: reason" when the
    // temporary file cannot be made, or when path is a file this user may
    // not write.
    explicit StagedFile(const std::string& path);
    // Removes the temporary file unless it was committed.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Where to open the output (for writing, truncated): the temporary
    // file, or the path itself.
    const std::string& writePath() const { return writePath_; }
    // Once the output is written and closed: renames it to its path. Throws
    // InputError, having removed it, when the rename fails.
    void commit();
    // Removes the temporary file.
    void discard();

private:
    std::string path_;    // as given, for messages
    std::string target_;  // the file the rename replaces
    std::string writePath_;
    int slot_ = -1;  // its entry in the signal handler's list; -1: none
};

}  // namespace corvan

#endif
