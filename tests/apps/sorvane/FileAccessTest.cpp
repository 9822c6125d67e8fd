// Run as root over folders another user owns, as a file server's administrator runs it: a
// rewritten file keeps who may read it. Its access ACL (a named user, a named group, a mask) and
// the extended attributes a Samba server keeps (user.* and security.*) go with it through both
// engines, the outside tool's output moved into place or copied there; a folder's default ACL
// does not reach the new files. A file on a file system that refuses its ACL is NG and left as
// it was. Judged by getfacl, getfattr and reads as each user before and after.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "apps/sorvane/ToolEngine.h"
#include "platform/FileAttributes.h"
#include "platform/IniFiles.h"
#include "tests/apps/sorvane/SorvaneTestSupport.h"
#include "tests/support/SystemTestSupport.h"

using namespace sv::test;
using V = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kOwner = 4711;
constexpr uid_t kNamedReader = 4712;
constexpr uid_t kGroupMember = 4713;  // in the owner's group, to which the ACL gives nothing
constexpr uid_t kNamedGroupMember = 4714;
constexpr gid_t kNamedGroup = 4720;
constexpr uid_t kOther = 4715;

// Who may open path for reading, of the owner, a named user, the owner's group, a named group
// and anyone else.
std::string Readers(const std::string& path) {
  const struct {
    const char* who;
    uid_t uid;
    gid_t gid;
  } readers[] = {{"owner", kOwner, kOwner},
                 {"named-user", kNamedReader, kNamedReader},
                 {"group", kGroupMember, kOwner},
                 {"named-group", kNamedGroupMember, kNamedGroup},
                 {"other", kOther, kOther}};
  std::string who;
  for (const auto& r : readers)
    if (ReadableBy(path, r.uid, {r.gid})) who += std::string(who.empty() ? "" : " ") + r.who;
  return who;
}

bool Command(const std::vector<std::string>& argv) {
  const CommandResult r = RunCommand(argv);
  EXPECT_EQ(r.exitCode, 0) << argv[0] << " " << argv.back() << ": " << r.err;
  return r.exitCode == 0;
}

// The ACL of a file on a share: the owner reads and writes, a named user and a named group read,
// the owner's group nothing (ls: -rw-r-----+).
void GiveAcl(const std::string& path) {
  Command({"setfacl", "--set",
           "u::rw-,u:" + std::to_string(kNamedReader) +
               ":r--,g::---,g:" + std::to_string(kNamedGroup) + ":r--,m::r--,o::---",
           path});
}

// How a file of the owner's is made in the test's folders.
struct Kind {
  const char* name;
  std::function<void(const std::string&)> make;  // after the content, owner and mode 0640
};
const std::vector<Kind> kKinds = {
    {"acl.pdf", GiveAcl},
    // Nothing but its mode, in a folder that gives new files an ACL.
    {"plain.pdf",
     [](const std::string& path) {
       Command({"setfacl", "-b", path});
       ::chmod(path.c_str(), 0644);
     }},
    {"samba.pdf",
     [](const std::string& path) {
       GiveAcl(path);
       Command({"setfattr", "-n", "user.DOSATTRIB", "-v", "0x00000400000011000000", path});
       Command({"setfattr", "-n", "security.NTACL", "-v", "0x0400040000000200", path});
     }},
};

// What tells who may read a file: its ACL, its attributes, its mode and owner, and who can read it.
struct Access {
  std::string acl, attributes, readers;
  unsigned mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  static Access Of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {Acl(path), Attributes(path), Readers(path), st.st_mode & 07777u, st.st_uid, st.st_gid};
  }
  friend bool operator==(const Access& a, const Access& b) {
    return a.acl == b.acl && a.attributes == b.attributes && a.readers == b.readers &&
           a.mode == b.mode && a.uid == b.uid && a.gid == b.gid;
  }
  friend std::ostream& operator<<(std::ostream& os, const Access& a) {
    return os << a.acl << a.attributes << "readers: " << a.readers << "; mode " << std::oct
              << a.mode << std::dec << ", " << a.uid << ":" << a.gid;
  }
};

class FileAccess : public SorvaneRunTest {
 protected:
  void SetUp() override {
    SorvaneRunTest::SetUp();
    if (IsSkipped()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: other users' files";
    SV_REQUIRE_TEMP_REACHABLE_BY_OTHERS();
    SV_REQUIRE_JUDGES("getfacl", "getfattr", "setfacl", "setfattr");
    ::chmod(Prog().c_str(), 0711);
  }
  // A folder of the owner's whose new files get an ACL of their own.
  static std::string OwnerFolder(const std::string& path) {
    fs::create_directories(path);
    EXPECT_EQ(::chown(path.c_str(), kOwner, kOwner), 0);
    ::chmod(path.c_str(), 0755);
    Command({"setfacl", "-d", "-m", "u:4716:rwx,g:4717:r-x,o::r-x", path});
    return rtl::IncludeTrailingPathDelimiter(path);
  }
  // A file of each kind in folder, the owner's; their access now, by path.
  static std::map<std::string, Access> OwnerFiles(const std::string& folder) {
    std::map<std::string, Access> access;
    for (const Kind& k : kKinds) {
      const std::string path = folder + k.name;
      CopyFile(SourceDir() + "examples/plain.pdf", path);
      EXPECT_EQ(::chown(path.c_str(), kOwner, kOwner), 0);
      ::chmod(path.c_str(), 0640);
      k.make(path);
      access[path] = Access::Of(path);
    }
    return access;
  }
  static void Protect(TJobSettings& j, int ver) {
    j.UserPassWord = "user";
    j.MasterPassWord = "owner";
    j.Ver = ver;
  }
};

}  // namespace

TEST_F(FileAccess, ARewrittenFileKeepsItsAclAndAttributesThroughBothEngines) {
  const std::string lib = OwnerFolder(Prog() + "lib"), tool = OwnerFolder(Prog() + "tool");
  std::map<std::string, Access> before = OwnerFiles(lib);
  before.merge(OwnerFiles(tool));
  EXPECT_EQ(before[lib + "acl.pdf"].readers, "owner named-user named-group");
  EXPECT_EQ(before[lib + "samba.pdf"].readers, "owner named-user named-group");
  EXPECT_EQ(before[lib + "plain.pdf"].readers, "owner named-user group named-group other");
  Job(Prog() + "lib", [](TJobSettings& j) { Protect(j, 1); });
  Job(Prog() + "tool", [](TJobSettings& j) { Protect(j, 4); });
  // The tool's output moved into place from temp/ on the same file system, and copied there
  // from temp/ on another.
  for (const bool tempElsewhere : {false, true}) {
    SCOPED_TRACE(tempElsewhere ? "temp/ on a file system of its own" : "temp/ beside the files");
    std::unique_ptr<ScratchFileSystem> temp;
    if (tempElsewhere) {
      temp =
          std::make_unique<ScratchFileSystem>("tmpfs", "size=16m,mode=0700", "", Prog() + "temp");
      if (!temp->Mounted()) {
        ASSERT_TRUE(temp->Refused()) << temp->Why();
        std::cout << "not tried: temp/ on a file system of its own: " << temp->Why() << "\n";
        break;
      }
      // The files plain again, in place: with what they had.
      for (const auto& [path, access] : before)
        WriteFile(path, ReadFile(SourceDir() + "examples/plain.pdf"));
    }
    auto form = Form();
    EXPECT_EQ(form->RunAllJobs(), TRunOutcome::kAllOk);
    V lines;
    for (const std::string& folder : {lib, tool})
      for (const char* name : {"acl.pdf", "plain.pdf", "samba.pdf"})
        lines.push_back(folder + name + ",OK");
    EXPECT_EQ(ReadFile(ResultLogPath()), Lines(lines));
    for (const auto& [path, access] : before) {
      SCOPED_TRACE(path);
      EXPECT_EQ(Access::Of(path), access);
      EXPECT_NE(RunCommand({"pdfinfo", path}).exitCode, 0);
      EXPECT_EQ(RunCommand({"pdfinfo", "-upw", "user", path}).exitCode, 0);
    }
    for (const std::string& folder : {lib, tool})
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
  }
}

// On a file system mounted without ACLs a file's ACL is listed but can be neither read nor given:
// such a file is NG through both engines, byte for byte as it was and with its ACL when the ACLs
// are back; a file without one is rewritten there.
TEST_F(FileAccess, AFileWhoseAclTheFileSystemRefusesIsNgAndLeftAsItWas) {
  ScratchFileSystem btrfs("btrfs", "", "120M");
  if (!btrfs.Mounted()) {
    if (UnderCI() && !btrfs.Refused()) FAIL() << btrfs.Why();
    GTEST_SKIP() << btrfs.Why();
  }
  std::map<std::string, std::string> bytes, acls;
  V lines;
  for (const char* engine : {"lib", "tool"}) {
    const std::string folder = btrfs.Path() + engine + "/";
    fs::create_directories(folder);
    for (const char* name : {"acl.pdf", "plain.pdf"}) {
      const std::string path = folder + name;
      CopyFile(SourceDir() + "examples/plain.pdf", path);
      if (std::string(name) == "acl.pdf") GiveAcl(path);
      bytes[path] = ReadFile(path);
      acls[path] = Acl(path);
      lines.push_back(path + (std::string(name) == "acl.pdf" ? ",NG" : ",OK"));
    }
    Job(btrfs.Path() + engine,
        [engine](TJobSettings& j) { Protect(j, std::string(engine) == "lib" ? 1 : 4); });
  }
  ASSERT_TRUE(Command({"mount", "-o", "remount,noacl", btrfs.Path()}));
  rtl::TIniFile(AppIniPath()).WriteInteger("App", "Debug", 1);
  auto form = Form();

  EXPECT_EQ(form->RunAllJobs(), TRunOutcome::kSomeNg);
  EXPECT_EQ(ReadFile(ResultLogPath()), Lines(lines));
  ASSERT_TRUE(Command({"mount", "-o", "remount,acl", btrfs.Path()}));
  const std::string log = ReadFile(DebugLogPath());
  for (const auto& [path, kept] : bytes) {
    SCOPED_TRACE(path);
    if (path.ends_with("acl.pdf")) {
      EXPECT_TRUE(ReadFile(path) == kept);
      EXPECT_EQ(Acl(path), acls[path]);
      EXPECT_NE(log.find("input  =" + path + "\r\nerror  ="), std::string::npos) << log;
    } else {
      EXPECT_EQ(RunCommand({"pdfinfo", "-upw", "user", path}).exitCode, 0);
    }
  }
  size_t named = 0;
  for (size_t at = log.find(platform::kAccessAclAttribute); at != std::string::npos;
       at = log.find(platform::kAccessAclAttribute, at + 1))
    ++named;
  EXPECT_EQ(named, 2u) << log;
}
