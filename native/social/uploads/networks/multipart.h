#pragma once
// Request bodies that carry part of the video: pieces of text held in memory
// and ranges of the file read only while the request is sent, so a chunk of
// tens of megabytes never sits in memory whole. The multipart/form-data body
// of the X segment append and the Facebook Page video transfer is one such.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/download_client.h"

namespace fennlow::social {

// A piece of a body: bytes in hand, or `length` bytes of `file` from `offset`.
struct BodyPiece {
  std::string bytes;
  std::filesystem::path file;
  uint64_t offset = 0;
  uint64_t length = 0;
  bool from_file = false;
};

struct StreamedBody {
  std::vector<BodyPiece> pieces;
  uint64_t size() const;
};

// A body of one range of a file.
StreamedBody file_range_body(const std::filesystem::path& file, uint64_t offset, uint64_t length);

// A reader for one sending of the body: the file is opened on its first read
// and closed with the reader, so every attempt reads anew and nothing stays
// open between attempts. A file that is gone reads as not_found "That file
// is missing."; one shorter than the range as io "unexpected end of file".
net::BodyReader body_reader(std::shared_ptr<const StreamedBody> body);

// The whole body read into memory (tests and small bodies).
Result<std::string> read_body(const StreamedBody& body);

struct MultipartForm {
  std::string boundary;  // "fennlow-" and 16 random URL-safe characters
  StreamedBody body;
};

struct FinishedForm {
  std::string content_type;  // "multipart/form-data; boundary=" + boundary
  StreamedBody body;
};

MultipartForm multipart_new();
void multipart_add_text(MultipartForm& form, std::string_view name, std::string_view value);
// A file part of `length` bytes of `file` from `offset`, typed application/octet-stream.
void multipart_add_file(MultipartForm& form, std::string_view name, std::string_view file_name,
                        const std::filesystem::path& file, uint64_t offset, uint64_t length);
FinishedForm multipart_finish(MultipartForm form);

}  // namespace fennlow::social
