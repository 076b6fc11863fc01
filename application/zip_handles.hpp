#pragma once

// Owners of libzip's handles, for the readers and writers of zip archives (profile archives and
// plugin packages). Only sources that link libzip include this.

#include <zip.h>

#include <memory>

namespace quorvane::application {

// An open archive; a buffer source belongs to the archive once it is open.
struct ZipArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchiveHandle = std::unique_ptr<zip_t, ZipArchiveCloser>;

struct ZipEntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipEntryHandle = std::unique_ptr<zip_file_t, ZipEntryCloser>;

struct ZipSourceFreer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using ZipSourceHandle = std::unique_ptr<zip_source_t, ZipSourceFreer>;

}  // namespace quorvane::application
