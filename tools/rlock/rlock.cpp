/*
 * Encrypts or decrypts one file with a key file, or makes a new key file, and reports the outcome
 * as an exit code. run() settles the action from the first argument and checks the rest of the
 * command line, then reads the key, then the input, and writes the output last, so a failure in an
 * earlier step leaves the output file untouched. The cipher and the file access belong to the host
 * functions; the code here decides the order, the bound name and the messages.
 */
#include "tools/rlock/rlock.hpp"

#include <sodium.h>

#include <optional>

#include "host/crypto.hpp"
#include "host/files.hpp"

namespace rlock {

namespace {

// The exit codes listed at the end repeat the Exit values in rlock.hpp; change both together.
constexpr const char* kHelp =
    "rlock - encrypts and decrypts Threshwyn 2000 configuration files\n"
    "\n"
    "  rlock /e IN OUT /KKEYFILE [/RNAME]   encrypt IN into OUT with the key\n"
    "  rlock /d IN OUT /KKEYFILE [/RNAME]   decrypt IN into OUT\n"
    "  rlock /g KEYFILE                     make a new key file (never overwrites)\n"
    "  rlock /?                             this text (also -h, --help)\n"
    "  rlock --version                      the release rlock comes from\n"
    "\n"
    "A new key file has mode 0600; keep it private.\n"
    "\n"
    "An encrypted file is bound to the name of the file it is: by default the\n"
    "name of the encrypted file without its directory, in upper case (OUT for\n"
    "/e, IN for /d), or the NAME given with /R. It decrypts only under that\n"
    "name, so one encrypted file cannot be passed off as another: a copy of an\n"
    "encrypted DATA.CFG under another name needs /RDATA.CFG to decrypt. The doors\n"
    "read DATA.CFG and its node copies as DATA.CFG. The plain text is padded to a\n"
    "multiple of 256 bytes, so the size does not tell how long a password is.\n"
    "Files encrypted by older versions of rlock carry no name and still decrypt;\n"
    "decrypt and encrypt such a file again to bind it.\n"
    "\n"
    "IN and OUT may be the same file. OUT is replaced whole, never left half\n"
    "written, and is created with mode 0600. The doors read the key from\n"
    "twiosys.002 in their home directory and switch encryption on with\n"
    "USECRYPT.DAT; encrypt DATA.CFG with that key file:\n"
    "\n"
    "  rlock /g twiosys.002\n"
    "  rlock /e DATA.CFG DATA.CFG /Ktwiosys.002\n"
    "\n"
    "Exit codes:\n"
    "  0  done\n"
    "  1  usage: unknown option or missing arguments\n"
    "  2  the input file cannot be read\n"
    "  3  the key file is missing, unreadable or not a key file\n"
    "  4  wrong key, damaged file, encrypted as another name, or (/d) the input\n"
    "     is not encrypted\n"
    "  5  the output file (or the new key file) was not written\n"
    "  6  (/e) the input is already encrypted\n";

// Returns kUsage so that a caller can report and leave in one statement.
int usage(std::ostream& err, const std::string& why) {
  err << "rlock: " << why << "\n"
      << "Type \"rlock /?\" for help.\n";
  return kUsage;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // No arguments is a usage error, so the same help text ends with 1 here and with 0 when it is
  // asked for.
  if (args.empty()) {
    out << kHelp;
    return kUsage;
  }
  const std::string first = host::lower_ascii(args[0]);
  if (first == "/?" || first == "-?" || first == "-h" || first == "--help" || first == "/h") {
    out << kHelp;
    return kOk;
  }
  if (first == "--version") {
    out << "rlock (Threshwyn 2000) " << TW_VERSION << "\n";
    return kOk;
  }

  if (first == "/g" || first == "-g") {
    if (args.size() != 2) return usage(err, "/g takes one key file name");
    if (host::file_exists(args[1])) {
      err << "rlock: " << args[1] << " already exists; it is kept as it is\n";
      return kOutputFailed;
    }
    if (!host::crypto::make_key_file(args[1])) {
      err << "rlock: cannot write the key file " << args[1] << "\n";
      return kOutputFailed;
    }
    return kOk;
  }

  if (first != "/e" && first != "-e" && first != "/d" && first != "-d")
    return usage(err, "unknown option " + args[0]);
  // Indexing is in range: only the four two-character options get past the check above.
  const bool encrypting = first[1] == 'e';

  // IN and OUT come first, by position: a Linux path begins with "/" too.
  if (args.size() < 3) return usage(err, "give an input and an output file");
  const std::string in_path = args[1], out_path = args[2];
  std::optional<std::string> key_path, role;
  for (size_t i = 3; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Setting bit 0x20 turns 'K' (0x4B) into 'k' (0x6B), so /K, /k, -K and -k are all one option.
    const char letter = a.size() >= 2 && (a[0] == '/' || a[0] == '-')
                            ? static_cast<char>(a[1] | 0x20)  // lower case
                            : '\0';
    std::optional<std::string>* target = letter == 'k'   ? &key_path
                                         : letter == 'r' ? &role
                                                         : nullptr;
    // One test refuses both an unknown argument and a second /K or /R, whose slot is already
    // filled.
    if (!target || *target) return usage(err, "unexpected argument " + a);
    // The value is either attached ("/Kmy.key" gives "my.key") or the whole next argument, which
    // ++i then skips. That next argument is taken even if it begins with "/", so an absolute path
    // works.
    if (a.size() > 2)
      *target = a.substr(2);
    else if (i + 1 < args.size())
      *target = args[++i];
    else
      return usage(err, letter == 'k' ? "/K needs the key file name" : "/R needs a file name");
  }
  if (!key_path) return usage(err, "give the key file with /KKEYFILE");
  // An empty role can still arrive here, from "/R" followed by an empty argument.
  if (role && (role->empty() || role->find_first_of("/\\") != std::string::npos))
    return usage(err, "/R takes a file name without a directory");
  // The encrypted side's own name, unless the sysop names the role.
  const std::string bound =
      role ? host::crypto::role_of(*role) : host::crypto::role_of(encrypting ? out_path : in_path);

  // The key comes before the input: with both files missing, the exit code is 3, not 2.
  host::crypto::Error key_error = host::crypto::Error::none;
  auto key = host::crypto::read_key_file(*key_path, &key_error);
  if (!key) {
    err << "rlock: " << *key_path
        << (key_error == host::crypto::Error::unreadable ? " cannot be read\n"
                                                         : " is not an rlock key file\n");
    return kKeyBad;
  }

  // The whole input is in memory before the output is written, which is what lets IN and OUT be
  // the same file.
  auto input = host::read_file(in_path);
  if (!input) {
    err << "rlock: cannot read " << in_path << "\n";
    // This return skips the common wipe further down, so the key is overwritten here.
    sodium_memzero(key->data(), key->size());
    return kInputUnreadable;
  }

  std::string result;
  // Failures below set code instead of returning, so that both branches reach the wipes after
  // them.
  int code = kOk;
  if (encrypting) {
    if (host::crypto::is_encrypted(*input)) {
      err << "rlock: " << in_path << " is already encrypted\n";
      code = kAlreadyEncrypted;
    } else {
      result = host::crypto::encrypt(*input, *key, bound);
    }
  } else {
    host::crypto::Error error = host::crypto::Error::none;
    auto plain = host::crypto::decrypt(*input, *key, bound, &error);
    if (!plain) {
      err << "rlock: " << in_path
          << (error == host::crypto::Error::not_encrypted
                  ? " is not an encrypted file\n"
                  : " cannot be decrypted as " + bound +
                        ": wrong key, damaged file, or encrypted as another file (see /R)\n");
      code = kWrongKey;
    } else {
      result = std::move(*plain);
    }
  }
  sodium_memzero(key->data(), key->size());
  sodium_memzero(input->data(), input->size());
  // Must stay ahead of the write: on failure result is empty and would replace the output file.
  if (code != kOk) return code;

  const bool written = host::replace_file(out_path, result, 0600);
  // Wiped before the outcome is tested, so a failed write is covered too; after /d these bytes are
  // the plain text.
  sodium_memzero(result.data(), result.size());
  if (!written) {
    err << "rlock: cannot write " << out_path << "\n";
    return kOutputFailed;
  }
  return kOk;
}

}  // namespace rlock
