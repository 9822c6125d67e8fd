// Names through code page 932. Every name at the platform layer's interface is a byte string in
// the ANSI code page (code page 932); the OS sees UTF-8. A name is used as the file system spells
// it, and a name that code page 932 cannot hold is never taken for another.
#pragma once

#include <string>

namespace platform {

// The file system's spelling of an ANSI path. Each part is the name code page 932 decodes it to;
// where no entry has that name, the one entry of its folder that code page 932 writes the same
// way under the JIS mapping (a name typed with 〜 U+301C where code page 932 decodes ～ U+FF5E,
// and likewise ‖ − ¢ £ ¬ —) stands for it. A name is never taken for one that code page 932
// cannot hold.
std::string OsPath(const std::string& path);
// Whether the ANSI path could stand for an entry it does not reach: a part of it is also how code
// page 932 writes another name of its folder (a name with characters it cannot hold, written with
// "?", or one of two names that differ only where the JIS and Windows mappings differ).
bool PathIsAmbiguous(const std::string& path);

// The name (as the OS spells it, UTF-8) in code page 932, when code page 932 can hold every
// character of it (a JIS form counting as the Windows form it shares its code with); false
// otherwise, ansi then holds the name with "?".
bool HeldName(const std::string& utf8, std::string& ansi);

}  // namespace platform
