// Build-time tool: turns the page's build folder into the embedded asset table.
// Every file becomes a Brotli-compressed entry keyed by its path ("/index.html");
// every script gets its CSP hash; each HTML document lists its inline scripts' hashes.
//
// usage: fennlow-embed-assets DIST_DIR OUT_DIR
// Writes OUT_DIR/assets.bin, OUT_DIR/assets_index.cpp and OUT_DIR/assets_blob.S,
// each only when its content changed, so unchanged pages rebuild nothing.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_if_changed(const fs::path& p, const std::string& content) {
  if (fs::exists(p) && read_file(p) == content) return;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) {
    std::cerr << "embed-assets: cannot write " << p << "\n";
    std::exit(1);
  }
}

// The smallest window that holds the whole file: a larger one compresses it no better,
// and at this quality each call sets up match tables sized by the window, which for the
// page's several hundred small files took twenty times as long as compressing them.
int window_bits(size_t size) {
  int bits = BROTLI_MIN_WINDOW_BITS;
  while (bits < BROTLI_DEFAULT_WINDOW && (size_t{1} << bits) - 16 < size) ++bits;
  return bits;
}

std::string compress(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(9, window_bits(data.size()), BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "embed-assets: compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  const std::string l = lower(html);
  size_t pos = 0;
  while ((pos = l.find("<script", pos)) != std::string::npos) {
    const size_t tag_end = l.find('>', pos);
    if (tag_end == std::string::npos) break;
    const std::string tag = l.substr(pos, tag_end - pos);
    const size_t close = l.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos && tag.find(" src ") == std::string::npos) {
      out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    pos = close;
  }
  return out;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fennlow-embed-assets DIST_DIR OUT_DIR\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path out_dir = argv[2];
  fs::create_directories(out_dir);

  std::vector<std::pair<std::string, fs::path>> files;
  if (fs::is_directory(dist)) {
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (!e.is_regular_file()) continue;
      files.emplace_back("/" + fs::relative(e.path(), dist).generic_string(), e.path());
    }
  }
  std::sort(files.begin(), files.end());

  std::string blob;
  std::ostringstream entries;
  std::vector<std::string> script_hashes;
  std::ostringstream inline_entries;
  size_t inline_count = 0;
  for (const auto& [key, path] : files) {
    const std::string data = read_file(path);
    const std::string packed = compress(data);
    entries << "    {" << c_string(key) << ", " << blob.size() << "u, " << packed.size() << "u, " << data.size()
            << "u},\n";
    blob += packed;
    const std::string ext = lower(path.extension().string());
    if (ext == ".js" || ext == ".mjs") script_hashes.push_back(sha256_source(data));
    if (ext == ".html") {
      std::string list;
      for (const auto& script : inline_scripts(data)) list += c_string(sha256_source(script)) + ", ";
      inline_entries << "    {" << c_string(key) << ", {" << list << "}},\n";
      ++inline_count;
    }
  }
  std::sort(script_hashes.begin(), script_hashes.end());

  std::ostringstream cpp;
  cpp << "// Generated by fennlow-embed-assets from the page's build folder. Do not edit.\n"
      << "#include \"shell/assets_data.h\"\n\n"
      << "extern \"C\" const unsigned char fennlow_assets_blob[];\n\n"
      << "namespace fennlow::assets_data {\n\n"
      << "const unsigned char* blob() { return fennlow_assets_blob; }\n\n"
      << "const AssetEntry kEntries[] = {\n"
      << entries.str() << "    {nullptr, 0u, 0u, 0u},\n};\n"
      << "const size_t kEntryCount = " << files.size() << ";\n\n"
      << "const char* const kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) cpp << "    " << c_string(h) << ",\n";
  cpp << "    nullptr,\n};\nconst size_t kScriptHashCount = " << script_hashes.size() << ";\n\n"
      << "const InlineScripts kInlineScripts[] = {\n"
      << inline_entries.str() << "    {nullptr, {}},\n};\n"
      << "const size_t kInlineScriptsCount = " << inline_count << ";\n\n"
      << "}  // namespace fennlow::assets_data\n";

  const fs::path bin = fs::absolute(out_dir / "assets.bin");
  std::ostringstream s;
  s << "/* Generated by fennlow-embed-assets. */\n"
    << "    .section .rodata\n    .global fennlow_assets_blob\n    .type fennlow_assets_blob, @object\n"
    << "    .balign 16\nfennlow_assets_blob:\n    .incbin \"" << bin.string() << "\"\n"
    << "    .byte 0\n    .size fennlow_assets_blob, . - fennlow_assets_blob\n"
    << "    .section .note.GNU-stack,\"\",@progbits\n";

  write_if_changed(bin, blob);
  write_if_changed(out_dir / "assets_index.cpp", cpp.str());
  write_if_changed(out_dir / "assets_blob.S", s.str());
  std::cout << "embed-assets: " << files.size() << " files, " << blob.size() << " compressed bytes\n";
  return 0;
}
