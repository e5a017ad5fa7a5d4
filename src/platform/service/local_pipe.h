// Local pipes between the program's processes (the protection and update
// pipes). A pipe is named as Windows names it ("\\.\pipe\CorvantisUpdate");
// here it is a stream socket in the service's runtime folder, reachable only
// from this computer. The client learns which process serves the pipe, and the
// server learns which process is calling, from the system itself.
//
// Every read and write waits with poll on a non-blocking socket, so a time
// limit set on a stream bounds the whole exchange and no thread is left behind
// blocked on a peer that stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace app_lib::platform::local_pipe {

// The socket that stands for the pipe: "<service runtime>/pipes/<last name part>".
std::filesystem::path socket_path(std::string_view pipe_name);

// What a security descriptor of the program's pipes and folders grants, as
// this system keeps it: the mode of the file or folder, owned by the serving
// account.
struct SecurityDescriptor {
  std::uint32_t mode = 0;
};
// The descriptor of one of the SDDL texts the program uses: the pipes'
// "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)" (anyone may connect, only
// the service may serve: socket 0666 in a folder of mode 0755), the private
// folders' "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" (0700) and the system
// account's own "O:SYG:SYD:(A;;CCRC;;;SY)" (0600). Any other text: "bad security
// descriptor {sddl}: The parameter is incorrect."
std::expected<SecurityDescriptor, std::string> security_descriptor_from_sddl(std::string_view sddl);

// One open end of a pipe connection; dropping it closes the connection.
class Stream {
 public:
  virtual ~Stream() = default;
  // Writes every byte, or fails with the system's error.
  virtual std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Fills the buffer exactly; a connection that ends first fails.
  virtual std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) = 0;
  // Reads what has come, at most the buffer's size; 0 when the peer closed
  // its end.
  virtual std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer) = 0;
  // Closes the sending direction, so the peer reads the end of the stream.
  virtual void finish_writing() = 0;
  // Looks, without sleeping, for at most `within` or until something can be
  // read (or the peer closed); other threads ready to run go first.
  virtual void look_for_input(std::chrono::microseconds within) { (void)within; }
  // From now on, reads and writes that have not finished within `limit` in
  // all fail with a time-out (`is_time_out`). A later call sets a new limit
  // from its own moment.
  virtual void set_time_limit(std::chrono::milliseconds limit) = 0;
};

// Whether an error is a passed time limit.
bool is_time_out(const IoError& error);
// Whether opening failed because every instance of the pipe is busy; trying
// again a little later may succeed.
bool is_busy(const IoError& error);

struct Opened {
  std::unique_ptr<Stream> stream;
  // The process that serves the pipe, as the system tells it; none when it
  // does not, or when that process has ended (so a reused process id never
  // passes for it).
  std::optional<std::uint32_t> server_pid;
  // The account the serving process runs as.
  std::optional<std::uint32_t> server_uid;
};

// Connects to the pipe, once. A pipe that nobody serves fails with the
// system's error; a pipe whose queue of waiting connections is full fails
// with an error for which `is_busy` is true.
std::expected<Opened, IoError> open(std::string_view pipe_name);

// The process at the other end of a served connection.
struct ClientProcess {
  std::uint32_t pid = 0;
  std::uint32_t uid = 0;  // the effective account when it connected
  // The login session it belongs to; none outside every signed-in session.
  std::optional<std::uint32_t> session;
  // Its program file; for one that runs this program, this program's own
  // path (the same file).
  std::string image_path;
  // Whether its program file is the serving process's own (the same file,
  // not merely the same path text).
  bool runs_this_program = false;
  // What makes it run code that neither this program's folder nor the
  // system's holds, or that cannot be told apart from such code ("LD_PRELOAD
  // is set", "it runs in a user namespace of its own", "{file} is loaded",
  // "{file} is loaded from another file than the one at that path"); none
  // when nothing does. Found for a caller that runs this program only.
  std::optional<std::string> foreign_code;
};

// The system's folders of programs and libraries, which only root may change.
inline constexpr std::string_view kSystemCodeFolders[] = {"/usr/", "/lib/", "/lib64/", "/lib32/", "/libx32/"};

// The executable mappings of process `pid` as lines of its maps list
// (/proc/PID/maps), which `foreign_code_in` reads: asked of the kernel one
// mapping at a time where it answers so (it then names only the executable
// ones, far less work than the whole list), else the whole list read as text,
// at most `most` bytes (a longer one says so by its length).
std::expected<std::string, IoError> executable_mappings(std::uint32_t pid, std::size_t most);

// What in a process's environment ("NAME=value" entries, each ended by a NUL,
// as /proc/PID/environ gives them) and its mappings (/proc/PID/maps lines)
// makes it run code from outside `allowed_folders` (each ending in "/"): an
// environment that names LD_PRELOAD or LD_AUDIT (the loader's ways to add
// code), or an executable mapping of a file elsewhere (deleted files count by
// their old name; anonymous mappings and the kernel's [vdso] and [vsyscall]
// are not files). None when nothing does.
std::optional<std::string> foreign_code_in(std::string_view environ_text, std::string_view maps_text,
                                           std::span<const std::string> allowed_folders);
// Its two halves: what in the environment adds code, and whether the file of
// one executable mapping (its path as the kernel names it) is from elsewhere.
std::optional<std::string> foreign_in_environment(std::string_view environ_text);
std::optional<std::string> foreign_file(std::string_view path, std::span<const std::string> allowed_folders);

class ServedStream : public Stream {
 public:
  // Who is calling. Errors: "who is asking: {error}" when the system does not
  // say, or the calling process ended before it could be looked at; "the
  // program of process {pid} cannot be read: {error}".
  virtual std::expected<ClientProcess, std::string> client() = 0;
  // Whether a whole line, ended by a line feed within its first 4096 bytes,
  // has come and waits to be read; nothing is read.
  virtual bool line_waiting() { return false; }
  // The calling account as the system recorded it when the connection was
  // made; none when it does not say. Cheap: nothing about the process is read.
  virtual std::optional<std::uint32_t> peer_uid() = 0;
};

// The serving side of one pipe; dropping it stops serving and removes the socket.
class Server {
 public:
  virtual ~Server() = default;
  // Waits for the next client and answers its connection; after `stop` it
  // fails at once.
  virtual std::expected<std::unique_ptr<ServedStream>, IoError> accept() = 0;
  // Looks, without sleeping, for at most `within` or until a caller waits to
  // be accepted (or serving stops); other threads ready to run go first.
  virtual void look_for_caller(std::chrono::microseconds within) { (void)within; }
  // Makes a waiting `accept` and every later one fail; safe from any thread.
  virtual void stop() = 0;
};

// Starts serving the pipe with the pipes' descriptor; a stale socket of an
// earlier run is replaced. The pipes folder is made owned by the serving
// account with mode 0755; one that another account owns is refused.
std::expected<std::unique_ptr<Server>, IoError> serve(std::string_view pipe_name);

}  // namespace app_lib::platform::local_pipe
