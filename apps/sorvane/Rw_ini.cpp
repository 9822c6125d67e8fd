/*
 * Reads and writes the program settings file and one settings file per job folder, keeping what is
 * read in the global AppSettings and JobSettings records that the rest of the program uses. A job
 * file sits in the setting folder under a name made from its folder path: the Base64 text of the
 * path with each "/" written as "-", then ".ini". JobFolderFromIniName turns such a name back into
 * the folder and accepts only names that JobFileName would give. Passwords are stored as Base64 of
 * their bytes XORed with one fixed byte.
 */
#include "apps/sorvane/Rw_ini.h"

#include "platform/CodePage.h"
#include "platform/IniFiles.h"
#include "platform/Paths.h"
#include "platform/ProgramFolder.h"

TAppSettings AppSettings;
TJobSettings JobSettings;
thread_local int32_t ResultCode = 0;
std::string CurrentFile;

namespace {

constexpr uint8_t kPasswordKey = 0x4C;
// Longest file name the job file may have. For example, a 190-byte folder path gives 64 groups, so
// 256 Base64 characters; with ".ini" that is 260, and JobIniPath refuses it.
constexpr size_t kMaxFileName = 255;
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Position of c in kAlphabet. Any other character gives -1, including "-" and "=".
int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// XOR with the same byte twice gives the input back, so this one function serves both
// EncodePassword and DecodePassword.
std::string Scramble(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out)
    c = static_cast<char>(static_cast<uint8_t>(c) ^ kPasswordKey);
  return out;
}

// Trimming the slash gives "/a/b/" and "/a/b" one file. The Base64 "/" cannot stand in a file
// name. "-" is outside kAlphabet, so it maps back to "/" without doubt.
std::string JobFileName(const std::string& folder) {
  std::string path = folder;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string name = Base64Encode(path);
  for (char& c : name)
    if (c == '/') c = '-';
  return name + ".ini";
}

}  // namespace

std::string VersionText(int32_t ver) {
  switch (ver) {
    case 0:
      return "1.3";
    case 1:
      return "1.4";
    case 2:
      return "1.5";
    case 3:
      return "1.6";
    case 4:
      return "1.7";
    default:
      return "1.2";
  }
}

std::string VersionText() {
  return VersionText(JobSettings.Ver);
}

std::string AppIniPath() {
  return rtl::ChangeFileExt(platform::ProgramFile(), ".ini");
}

std::string SettingFolder() {
  return platform::ProgramFolder() + "setting/";
}

std::string DefaultIniPath() {
  return SettingFolder() + "default.ini";
}

std::string TempFolder() {
  return platform::ProgramFolder() + "temp/";
}

std::string JobIniPath(const std::string& folder) {
  // An empty path would give the name ".ini" alone.
  if (folder.empty()) throw EJobIniPathError(platform::Utf8ToAnsi("ジョブのフォルダが空です"));
  std::string name = JobFileName(folder);
  if (name.size() > kMaxFileName)
    throw EJobIniPathError(rtl::Format(
        platform::Utf8ToAnsi("フォルダのパスが長すぎるため設定ファイルを作れません (%s)"), folder));
  return SettingFolder() + name;
}

std::optional<std::string> JobFolderFromIniName(const std::string& fileName) {
  // At least one character must come before ".ini". The extension is compared without regard to
  // case.
  if (fileName.size() <= 4 || !rtl::SameText(rtl::ExtractFileExt(fileName), ".ini"))
    return std::nullopt;
  std::string text = fileName.substr(0, fileName.size() - 4);
  for (char& c : text) {
    // JobFileName never writes "/", and "/" must not decode to the same folder as "-".
    if (c == '/') return std::nullopt;
    if (c == '-') c = '/';
  }
  std::string folder;
  try {
    folder = Base64Decode(text);
  } catch (const rtl::EConvertError&) {
    return std::nullopt;
  }
  // Only the name JobIniPath gives that folder is its job file.
  if (folder.empty() || JobFileName(folder) != fileName) return std::nullopt;
  return folder;
}

void LoadAppIni() {
  // Keys missing from the file take the defaults given here, so a missing file gives the defaults
  // of TAppSettings.
  rtl::TIniFile ini(AppIniPath());
  AppSettings.Top = ini.ReadInteger("Pos", "Top", 0);
  AppSettings.Left = ini.ReadInteger("Pos", "Left", 0);
  AppSettings.Wait = ini.ReadInteger("App", "Wait", 50);
  AppSettings.Debug = ini.ReadInteger("App", "Debug", 0);
  AppSettings.TimeLimit = ini.ReadInteger("App", "TimeLimit", 300);
}

void SaveAppIni() {
  rtl::TIniFile ini(AppIniPath());
  ini.WriteInteger("Pos", "Top", AppSettings.Top);
  ini.WriteInteger("Pos", "Left", AppSettings.Left);
}

void ReadJobIni(const std::string& path) {
  rtl::TIniFile ini(path);
  ini.CheckReadable();  // never the defaults in place of a file that is there
  TJobSettings j;       // JobSettings changes only once the whole file has been read
  j.EN = ini.ReadInteger("Secu", "EN", 1);
  j.PW = ini.ReadInteger("Secu", "PW", 1);
  j.PR = ini.ReadInteger("Secu", "PR", 0);
  j.MD = ini.ReadInteger("Secu", "MD", 1);
  j.CP = ini.ReadInteger("Secu", "CP", 1);
  j.AN = ini.ReadInteger("Secu", "AN", 1);
  j.DA = ini.ReadInteger("Secu", "DA", 1);
  j.FF = ini.ReadInteger("Secu", "FF", 1);
  j.AC = ini.ReadInteger("Secu", "AC", 1);
  j.BT = ini.ReadInteger("Secu", "BT", 0);
  j.Web = ini.ReadInteger("PDF", "Web", 1);
  j.VerEn = ini.ReadInteger("PDF", "VerEn", 1);
  j.Ver = ini.ReadInteger("PDF", "Ver", 0);
  j.Author = ini.ReadString("PDF", "Author", "");
  j.Creator = ini.ReadString("PDF", "Creator", "");
  j.Keywords = ini.ReadString("PDF", "Keywords", "");
  j.Producer = ini.ReadString("PDF", "Producer", "");
  j.Subject = ini.ReadString("PDF", "Subject", "");
  j.Title = ini.ReadString("PDF", "Title", "");
  // A stored text that is not Base64 raises EConvertError here. Because j is local, JobSettings
  // then stays as it was.
  j.OpenPassWord = DecodePassword(ini.ReadString("PDF", "OpenPassWord", ""));
  j.MasterPassWord = DecodePassword(ini.ReadString("PDF", "MasterPassWord", ""));
  j.UserPassWord = DecodePassword(ini.ReadString("PDF", "UserPassWord", ""));
  j.SubDir = ini.ReadInteger("Job", "SubDir", 1);
  j.Enable = ini.ReadInteger("Job", "Enable", 1);
  JobSettings = std::move(j);
}

void WriteJobIni(const std::string& path) {
  platform::PrivateFileScope privateFiles;  // the file holds the passwords
  rtl::TIniFile ini(path);
  const TJobSettings& j = JobSettings;
  ini.WriteInteger("Secu", "EN", j.EN);
  ini.WriteInteger("Secu", "PW", j.PW);
  ini.WriteInteger("Secu", "PR", j.PR);
  ini.WriteInteger("Secu", "MD", j.MD);
  ini.WriteInteger("Secu", "CP", j.CP);
  ini.WriteInteger("Secu", "AN", j.AN);
  ini.WriteInteger("Secu", "DA", j.DA);
  ini.WriteInteger("Secu", "FF", j.FF);
  ini.WriteInteger("Secu", "AC", j.AC);
  ini.WriteInteger("Secu", "BT", j.BT);
  ini.WriteInteger("PDF", "Web", j.Web);
  ini.WriteInteger("PDF", "VerEn", j.VerEn);
  ini.WriteInteger("PDF", "Ver", j.Ver);
  ini.WriteString("PDF", "Author", j.Author);
  ini.WriteString("PDF", "Creator", j.Creator);
  ini.WriteString("PDF", "Keywords", j.Keywords);
  ini.WriteString("PDF", "Producer", j.Producer);
  ini.WriteString("PDF", "Subject", j.Subject);
  ini.WriteString("PDF", "Title", j.Title);
  ini.WriteString("PDF", "OpenPassWord", EncodePassword(j.OpenPassWord));
  ini.WriteString("PDF", "MasterPassWord", EncodePassword(j.MasterPassWord));
  ini.WriteString("PDF", "UserPassWord", EncodePassword(j.UserPassWord));
  ini.WriteInteger("Job", "SubDir", j.SubDir);
  ini.WriteInteger("Job", "Enable", j.Enable);
}

std::string EncodePassword(std::string_view password) {
  return Base64Encode(Scramble(password));
}

std::string DecodePassword(std::string_view text) {
  return Scramble(Base64Decode(text));
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Every started group of three bytes becomes four characters. For example, 4 bytes give (6 / 3)
  // * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full group of three bytes forms a 24-bit value, cut into four 6-bit indices from bit 18
  // down.
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6)
      out += kAlphabet[(v >> s) & 63];
  }
  // One or two bytes are left over. For one byte 0xFF, v = 0xFF0000, the indices are 63 and 48,
  // and the output is "/w==".
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    // Decoding stops at the first "=", so whatever follows the padding is not read.
    if (c == '=') break;
    int v = DecodeChar(c);
    if (v < 0) throw rtl::EConvertError(rtl::Format("'%s' is not a valid Base64 text", text));
    // Each character adds 6 bits; four characters make 24 bits, which give three bytes.
    group = group << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>(group >> 8);
      out += static_cast<char>(group);
      group = 0;
      count = 0;
    }
  }
  // A lone last character holds only 6 bits, less than one byte.
  if (count == 1) throw rtl::EConvertError(rtl::Format("'%s' is not a valid Base64 text", text));
  // Two characters hold 12 bits, giving one byte with the low 4 bits dropped. For "/w", the group
  // is 63 << 6 | 48 = 0xFF0, and shifting right by 4 gives 0xFF. Three characters hold 18 bits,
  // giving two bytes with the low 2 bits dropped.
  if (count == 2) out += static_cast<char>(group >> 4);
  if (count == 3) {
    out += static_cast<char>(group >> 10);
    out += static_cast<char>(group >> 2);
  }
  return out;
}
