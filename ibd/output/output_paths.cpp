/*
 * Finds outputs that would overwrite an input or each other. Each path is first turned into an
 * identity with stat, without opening anything, and the identities are then compared in pairs. The
 * first clash found becomes the message.
 */
#include "output_paths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace corvan {

namespace {

// Which file a path names: an existing file by device and inode, a file yet
// to be made by its resolved directory and its name. Paths that cannot
// clash ("-", none given, a device or a pipe) are the same as none.
struct FileIdentity {
    bool clashes = false;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;

    bool sameAs(const FileIdentity& other) const {
        // A file that exists never equals one that does not, so the fields left at their defaults
        // are not compared.
        return clashes && other.clashes && exists == other.exists &&
               (exists ? device == other.device && inode == other.inode
                       : resolved == other.resolved);
    }
};

std::string resolvedPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "out.ibd" gives ".", "/out.ibd" gives "/", and "runs/out.ibd" gives "runs".
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (!realpath(directory.c_str(), resolved)) return path;  // creating it will fail
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name. So in /data, "out.ibd"
    // and "./out.ibd" both become "/data/out.ibd".
    return std::string(resolved) + "/" + path.substr(slash + 1);
}

FileIdentity identityOf(const std::string& path) {
    FileIdentity identity;
    if (path.empty() || path == "-") return identity;
    struct stat status;
    // stat follows symbolic links, so a link and its target get one identity, as do two hard
    // links. Any failure of stat counts as a file yet to be made.
    if (stat(path.c_str(), &status) != 0) {
        identity.clashes = true;
        identity.resolved = resolvedPath(path);
        return identity;
    }
    identity.clashes = S_ISREG(status.st_mode);
    identity.exists = true;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    return identity;
}

std::vector<FileIdentity> identitiesOf(const std::vector<NamedPath>& paths) {
    std::vector<FileIdentity> identities;
    for (const NamedPath& path : paths) identities.push_back(identityOf(path.path));
    return identities;
}

}  // namespace

std::string outputClash(const std::vector<NamedPath>& inputs,
                        const std::vector<NamedPath>& outputs) {
    const std::vector<FileIdentity> in = identitiesOf(inputs);
    const std::vector<FileIdentity> out = identitiesOf(outputs);
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        const std::string named = std::string(outputs[o].option) + " " + outputs[o].path;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (out[o].sameAs(in[i])) {
                return named + " is " + inputs[i].role + " (" + inputs[i].option +
                       "): choose another output name";
            }
        }
        // Looking only at earlier outputs compares each pair once and never an output with itself;
        // the message names the later one first.
        for (std::size_t earlier = 0; earlier < o; ++earlier) {
            if (out[o].sameAs(out[earlier])) {
                return named + " is also the output of " + outputs[earlier].option +
                       ": choose another output name";
            }
        }
    }
    return "";
}

}  // namespace corvan
