#pragma once

#include <cstddef>
#include <string>

// A file read as the Base64 text the content store holds, without holding its bytes.
namespace MrvxApi {

// Bytes read and encoded at a time at most (fewer for a small file): a multiple of 3, so that
// only the last piece of a file can end in padding and the pieces' texts join into the text of
// the whole file.
inline constexpr std::size_t kFileBase64PieceBytes = 48 * 1024;

// The standard Base64 text (one line) of a regular file of at most MaxContentFileSize() bytes,
// symbolic links followed. The text is stored once, in storage sized from the file's size and
// filled piece by piece as the file is read. False (text untouched) when the file cannot be
// opened or read, is no regular file, is over the limit, or holds more bytes than its size
// said (it grew while read: refused, not cut); a file that shrank gives the bytes it still
// held. An empty file gives true and an empty text. A text longer than an int can count
// raises MrvxException 105, as encoding the bytes would.
bool ReadFileBase64(const std::wstring& path, std::string& text);

// The same from the current offset of an open file whose size was seen as `size`.
bool ReadOpenFileBase64(int fd, std::size_t size, std::string& text);

}  // namespace MrvxApi
