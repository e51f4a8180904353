#include "framework/assets.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <array>
#include <utility>

namespace velq::framework {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"}, {".wasm", "application/wasm"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},      {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},     {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".otf", "font/otf"},         {".txt", "text/plain"},        {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
  };
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (const auto& [suffix, type] : kTypes) {
      if (ext == suffix) return type;
    }
  }
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::span<const std::uint8_t> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return unexpected("out of memory");
  std::string out;
  std::size_t available_in = data.size();
  const std::uint8_t* next_in = data.data();
  std::array<std::uint8_t, 65536> buffer;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return unexpected("the embedded file does not decode");
  }
  return out;
}

std::string brotli_compress(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

std::vector<std::string> decompress_all(std::span<const EmbeddedFile> files) {
  std::vector<std::string> out;
  for (const auto& file : files) {
    auto bytes = brotli_decompress({file.data, file.size});
    if (bytes) out.push_back(std::move(bytes).value());
  }
  return out;
}

namespace {
std::string with_slash(std::string_view path) {
  return path.starts_with('/') ? std::string(path) : "/" + std::string(path);
}
}  // namespace

Assets::Assets(std::span<const EmbeddedFile> embedded) {
  for (const auto& file : embedded) {
    embedded_.emplace(with_slash(file.path), std::span<const std::uint8_t>(file.data, file.size));
  }
}

void Assets::add(std::string path, std::string bytes) {
  added_[with_slash(path)] = std::move(bytes);
}

std::optional<std::string> Assets::get(std::string_view path) const {
  std::string key = with_slash(path);
  if (auto it = added_.find(key); it != added_.end()) return it->second;
  if (auto it = embedded_.find(key); it != embedded_.end()) {
    auto bytes = brotli_decompress(it->second);
    if (bytes) return std::move(bytes).value();
  }
  return std::nullopt;
}

bool Assets::contains(std::string_view path) const {
  std::string key = with_slash(path);
  return added_.contains(key) || embedded_.contains(key);
}

}  // namespace velq::framework
