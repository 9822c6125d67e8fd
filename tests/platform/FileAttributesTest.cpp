// A new file that takes another's place keeps who may read it: the access ACL and every extended
// attribute go with it, whichever way it was made (unnamed, hidden, by the target's name, adopted
// from another folder), an ACL inherited from its folder does not; a file with nothing but its
// mode is replaced as before on any file system; an attribute that cannot be carried over leaves
// the file as it was. Judged by getfacl, getfattr and reads as each user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/Descriptors.h"
#include "platform/FileAttributes.h"
#include "platform/Replacement.h"
#include "tests/platform/FileTestSupport.h"
#include "tests/support/SystemTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using namespace sv::test;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kOwner = 4711;        // owns the folder and its files
constexpr uid_t kNamedReader = 4712;  // named in the ACL
constexpr uid_t kGroupMember = 4713;  // in the owner's group, which the ACL gives nothing
constexpr uid_t kNamedGroupMember = 4714;
constexpr gid_t kNamedGroup = 4720;  // named in the ACL
constexpr uid_t kOther = 4715;

struct Reader {
  const char* who;
  uid_t uid;
  std::vector<gid_t> gids;
};
const std::vector<Reader> kReaders = {
    {"owner", kOwner, {kOwner}},
    {"named user", kNamedReader, {kNamedReader}},
    {"owner's group", kGroupMember, {kOwner}},
    {"named group", kNamedGroupMember, {kNamedGroup}},
    {"other", kOther, {kOther}},
};

// Who of kReaders may open path for reading.
std::vector<std::string> Readers(const std::string& path) {
  std::vector<std::string> who;
  for (const Reader& r : kReaders)
    if (ReadableBy(path, r.uid, r.gids)) who.push_back(r.who);
  return who;
}

void Command(const std::vector<std::string>& argv) {
  const CommandResult r = RunCommand(argv);
  ASSERT_EQ(r.exitCode, 0) << argv[0] << " " << argv.back() << ": " << r.err;
}

// The ACL of the files that have one: the owner reads and writes, a named user and a named group
// read, the owner's group nothing; ls shows -rw-r-----+.
void GiveAcl(const std::string& path) {
  Command({"setfacl", "--set",
           "u::rw-,u:" + std::to_string(kNamedReader) +
               ":r--,g::---,g:" + std::to_string(kNamedGroup) + ":r--,m::r--,o::---",
           path});
}

// How a new file is made for the target (opened first where the way needs it).
struct Way {
  const char* what;
  std::function<bool(ReplacementFile&, const OpenedFile&, const std::string& target,
                     const std::string& elsewhere, std::string* error)>
      make;
};

const std::vector<Way> kWays = {
    {"unnamed", [](ReplacementFile& f, const OpenedFile& t, const std::string&, const std::string&,
                   std::string* error) { return f.CreateFor(t, error, true); }},
    {"hidden name",
     [](ReplacementFile& f, const OpenedFile& t, const std::string&, const std::string&,
        std::string* error) {
       SetUnnamedFilesForTests(false);
       const bool made = f.CreateFor(t, error, true);
       SetUnnamedFilesForTests(true);
       return made;
     }},
    {"by the target's name",
     [](ReplacementFile& f, const OpenedFile&, const std::string& target, const std::string&,
        std::string* error) { return f.Create(target, error); }},
    {"adopted from another folder",
     [](ReplacementFile& f, const OpenedFile& t, const std::string&, const std::string& elsewhere,
        std::string* error) { return f.AdoptFor(t, elsewhere, error); }},
};

}  // namespace

TEST(FileAttributes, ANewFileEndsWithExactlyTheAclAndAttributesOfTheFileItReplaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: other users' files and trusted.* attributes";
  SV_REQUIRE_TEMP_REACHABLE_BY_OTHERS();
  SV_REQUIRE_JUDGES("getfacl", "getfattr", "setfacl", "setfattr");
  TempDir dir;
  ::chmod(dir.Path().c_str(), 0711);
  // The owner's folder gives its new files an ACL of its own; so does the folder an adopted file
  // comes from, which also leaves an attribute of its own on it.
  const std::string job = dir / "job/", work = dir / "work/";
  for (const std::string& folder : {job, work}) {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), kOwner, kOwner), 0);
    ::chmod(folder.c_str(), 0755);
  }
  Command({"setfacl", "-d", "-m", "u:4716:rwx,g:4717:r-x,o::r-x", job});
  Command({"setfacl", "-d", "-m", "u:4718:rw-,g::rwx", work});

  struct File {
    const char* name;
    std::function<void(const std::string&)> make;  // after the content, owner and mode
    std::vector<std::string> readers;              // who may read it, before and after
  };
  const std::vector<File> files = {
      {"acl.pdf", GiveAcl, {"owner", "named user", "named group"}},
      // Nothing but its mode, in a folder whose new files get an ACL: it has none afterwards.
      {"plain.pdf",
       [](const std::string& path) {
         Command({"setfacl", "-b", path});
         ::chmod(path.c_str(), 0644);
       },
       {"owner", "named user", "owner's group", "named group", "other"}},
      // What a Samba server keeps: DOS attributes and a Windows ACL; and one of root's.
      {"samba.pdf",
       [](const std::string& path) {
         GiveAcl(path);
         Command({"setfattr", "-n", "user.DOSATTRIB", "-v", "0x00000400000011000000", path});
         Command({"setfattr", "-n", "security.NTACL", "-v", "0x0400040000000200", path});
         Command({"setfattr", "-n", "trusted.sorvane", "-v", "kept", path});
       },
       {"owner", "named user", "named group"}},
  };
  for (const Way& way : kWays) {
    for (const File& f : files) {
      SCOPED_TRACE(std::string(way.what) + ", " + f.name);
      const std::string target = job + f.name, elsewhere = work + "new.pdf";
      fs::remove(target);
      WriteFile(target, "old");
      ASSERT_EQ(::chown(target.c_str(), kOwner, kOwner), 0);
      ::chmod(target.c_str(), 0640);
      f.make(target);
      WriteFile(elsewhere, "new");
      Command({"setfattr", "-n", "user.stale", "-v", "from work", elsewhere});
      const std::string acl = Acl(target), attributes = Attributes(target);
      const unsigned mode = Mode(target);
      EXPECT_EQ(Readers(target), f.readers);
      ASSERT_NE(Acl(elsewhere), Acl(target));

      std::string error;
      std::unique_ptr<OpenedFile> opened = OpenedFile::OpenPath(target, &error);
      ASSERT_TRUE(opened) << error;
      {
        ReplacementFile file;
        ASSERT_TRUE(way.make(file, *opened, target, elsewhere, &error)) << error;
        if (std::string(way.what) != "adopted from another folder") {
          ASSERT_TRUE(file.Write("new", &error)) << error;
        }
        ASSERT_TRUE(file.Commit(&file.Target(), &error)) << error;
      }
      EXPECT_EQ(ReadFile(target), "new");
      EXPECT_EQ(Acl(target), acl);
      EXPECT_EQ(Attributes(target), attributes);
      EXPECT_EQ(Mode(target), mode);
      EXPECT_EQ(Readers(target), f.readers);
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kOwner);
      EXPECT_EQ(st.st_gid, kOwner);
      for (const std::string& name : AllNames(job))
        EXPECT_NE(name[0], '.') << name;  // no new file left beside it
    }
  }
  // The attributes are what they were, not merely what getfacl shows: read back as the library
  // reads them, samba.pdf has its four.
  std::unique_ptr<OpenedFile> opened = OpenedFile::OpenPath(job + "samba.pdf");
  ASSERT_TRUE(opened);
  FileAttributes read;
  ASSERT_TRUE(ReadFileAttributes(opened->Descriptor(), read));
  std::map<std::string, std::string> byName;
  for (const FileAttribute& a : read)
    byName[a.name] = a.value;
  EXPECT_EQ(byName.size(), 4u);
  EXPECT_EQ(byName["trusted.sorvane"], "kept");
  EXPECT_EQ(byName.count(kAccessAclAttribute), 1u);
}

// A file with nothing but its mode bits is replaced as before on any file system: one that keeps
// ACLs and attributes (tmpfs, ext4, btrfs) and one that keeps none (ramfs).
TEST(FileAttributes, AFileWithOnlyItsModeIsReplacedAsBeforeOnAnyFileSystem) {
  SV_REQUIRE_JUDGES("getfattr");
  struct Place {
    const char* type;
    std::string imageSize;
  };
  std::vector<std::string> notMounted;
  bool missingTools = false;
  for (const Place& p : {Place{"", ""}, Place{"tmpfs", ""}, Place{"ramfs", ""},
                         Place{"ext4", "16M"}, Place{"btrfs", "120M"}}) {
    SCOPED_TRACE(*p.type ? p.type : "the temporary folder's");
    TempDir temp;
    std::unique_ptr<ScratchFileSystem> mounted;
    if (*p.type) {
      mounted = std::make_unique<ScratchFileSystem>(p.type, "", p.imageSize);
      if (!mounted->Mounted()) {
        notMounted.push_back(std::string(p.type) + ": " + mounted->Why());
        missingTools |= !mounted->Refused();
        continue;
      }
    }
    const std::string folder = (mounted ? mounted->Path() : temp.Path()) + "job/";
    fs::create_directories(folder);
    const std::string target = folder + "t.pdf";
    WriteFile(target, "old");
    ::chmod(target.c_str(), 0640);
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown(target.c_str(), 1234, 4321), 0);
    }
    const std::string attributes = Attributes(target);
    for (const bool unnamed : {true, false}) {
      std::unique_ptr<OpenedFile> opened = OpenedFile::OpenPath(target);
      ASSERT_TRUE(opened);
      ReplacementFile file;
      std::string error;
      ASSERT_TRUE(file.CreateFor(*opened, &error, unnamed)) << error;
      ASSERT_TRUE(file.Write(unnamed ? "unnamed" : "named", &error)) << error;
      ASSERT_TRUE(file.Commit(&opened->Identity(), &error)) << error;
      EXPECT_EQ(ReadFile(target), unnamed ? "unnamed" : "named");
      EXPECT_EQ(Mode(target), 0640u);
      EXPECT_EQ(Attributes(target), attributes);
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 4321u);
      }
      EXPECT_EQ(AllNames(folder), std::vector<std::string>{"t.pdf"});
    }
  }
  if (!notMounted.empty()) {
    std::string why;
    for (const std::string& w : notMounted)
      why += w + "; ";
    if (missingTools && UnderCI()) ADD_FAILURE() << why;
    GTEST_SKIP() << "not every file system was tried: " << why;
  }
}

// An attribute that the new file cannot be given leaves the file byte for byte as it was, with
// its attributes, and no new file beside it: an ACL on a file system mounted without ACLs (listed,
// but neither read nor set there), and one of root's security.* attributes that its owner may
// read but not set.
TEST(FileAttributes, AnAttributeThatCannotBeCarriedOverLeavesTheFileAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a mount, and an attribute of root's";
  SV_REQUIRE_TEMP_REACHABLE_BY_OTHERS();
  SV_REQUIRE_JUDGES("getfacl", "getfattr", "setfacl", "setfattr");
  auto tryCommit = [](const std::string& target, std::string* error) {
    std::unique_ptr<OpenedFile> opened = OpenedFile::OpenPath(target, error);
    ReplacementFile file;
    return opened && file.CreateFor(*opened, error, true) && file.Write("new", error) &&
           file.Commit(&opened->Identity(), error);
  };
  {
    SCOPED_TRACE("btrfs without ACLs");
    ScratchFileSystem btrfs("btrfs", "", "120M");
    if (!btrfs.Mounted()) {
      if (UnderCI() && !btrfs.Refused()) ADD_FAILURE() << btrfs.Why();
      std::cout << "not tried: " << btrfs.Why() << "\n";
    } else {
      const std::string target = btrfs.Path() + "t.pdf";
      WriteFile(target, "old");
      GiveAcl(target);
      const std::string acl = Acl(target);
      Command({"mount", "-o", "remount,noacl", btrfs.Path()});
      std::string error;
      EXPECT_FALSE(tryCommit(target, &error));
      EXPECT_NE(error.find(kAccessAclAttribute), std::string::npos) << error;
      EXPECT_EQ(ReadFile(target), "old");
      EXPECT_EQ(AllNames(btrfs.Path()), std::vector<std::string>{"t.pdf"});
      Command({"mount", "-o", "remount,acl", btrfs.Path()});
      EXPECT_EQ(Acl(target), acl);
    }
  }
  {
    SCOPED_TRACE("an attribute its owner may read but not set");
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0711);
    const std::string folder = dir / "job/", target = folder + "t.pdf",
                      errorFile = folder + "error.txt";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), kOwner, kOwner), 0);
    WriteFile(target, "old");
    ASSERT_EQ(::chown(target.c_str(), kOwner, kOwner), 0);
    Command({"setfattr", "-n", "security.sorvane", "-v", "root's", target});
    const std::string attributes = Attributes(target);
    EXPECT_TRUE(AsUser(kOwner, {kOwner}, [&] {
      std::string error;
      const bool failed = !tryCommit(target, &error);
      WriteFile(errorFile, error);
      return failed;
    }));
    EXPECT_NE(ReadFile(errorFile).find("security.sorvane"), std::string::npos)
        << ReadFile(errorFile);
    fs::remove(errorFile);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Attributes(target), attributes);
    EXPECT_EQ(AllNames(folder), std::vector<std::string>{"t.pdf"});
  }
}
