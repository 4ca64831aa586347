// Files both ways: receiving into the inbox, the paste batch, and sending the host's
// copied files.
#include "agent/event_loop.h"
#include "agent/json_values.h"
#include "agent/messages.h"
#include "agent/session.h"
#include "clipboard/clipboard.h"
#include "ostava_fajlovi/ostava_fajlovi.h"
#include "transfer/transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace zemrix::agent {

namespace {

// Reads one piece of an open file; an empty piece at the end.
std::string read_piece(int fd) {
  // A piece is transfer::FAJL_OZNAKA followed by up to CHUNK bytes of the file. Reading repeats
  // until the piece is full or the file ends, so every piece but the last carries exactly CHUNK
  // bytes. EINTR is retried.
  std::string piece(transfer::CHUNK + transfer::FAJL_OZNAKA.size(), '\0');
  std::copy(transfer::FAJL_OZNAKA.begin(), transfer::FAJL_OZNAKA.end(), piece.begin());
  std::size_t filled = transfer::FAJL_OZNAKA.size();
  while (filled < piece.size()) {
    ssize_t got = ::read(fd, piece.data() + filled, piece.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "citanje fajla");
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  piece.resize(filled);
  // A piece holding only the marker means end of file; the empty string tells _posalji_ostavu to
  // stop.
  return filled == transfer::FAJL_OZNAKA.size() ? std::string() : piece;
}

// Closes the descriptor when the last shared_ptr goes, including when the sending coroutine throws
// or returns early.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void Session::abort_incoming() {
  if (incoming_) incoming_->abort();
  incoming_.reset();
}

// Any unfinished incoming file is aborted before the new one starts. A size of the wrong JSON kind
// throws out of the handler. Other size problems and a TransferError from IncomingFile are
// answered with file_error, leaving incoming_ empty.
asio::awaitable<void> Session::_file_begin(const Json& message) {
  if (!granted("files")) {
    co_await send(messages::file_error("Prenos fajlova nije odobren"));
    co_return;
  }
  abort_incoming();
  std::string name = json_text(message, "name");
  auto size = transfer::read_integer(message, "size");
  if (size.status == transfer::IntegerReading::Status::wrong_kind)
    throw std::invalid_argument("velicina fajla nije broj");
  if (!size.ok()) {
    co_await send(messages::file_error(size.problem));
    co_return;
  }
  std::optional<std::string> digest;
  if (auto sha = message.find("sha256"); sha != message.end() && sha->is_string()) digest = sha->get<std::string>();
  std::string refusal;
  try {
    incoming_ = std::make_unique<transfer::IncomingFile>(name, size.value, digest);
  } catch (const transfer::TransferError& error) {
    refusal = error.what();
  }
  if (!incoming_) {
    co_await send(messages::file_error(refusal));
    co_return;
  }
  co_await send(messages::file_ready(incoming_->name()));
}

asio::awaitable<void> Session::_file_chunk(const std::string& bytes) {
  // Chunks that arrive with no open file are dropped without an answer.
  if (!incoming_) co_return;
  if (auto problem = incoming_->write(bytes)) {
    abort_incoming();
    co_await send(messages::file_error(*problem));
  }
}

asio::awaitable<void> Session::_file_end() {
  // Moving the file out leaves the incoming slot empty whatever finish() reports.
  auto file = std::move(incoming_);
  if (!file) co_return;
  if (auto problem = file->finish()) {
    co_await send(messages::file_error(*problem));
    co_return;
  }
  // Completed paths collect in serija_ until the next paste request uses them.
  serija_.push_back(file->path().string());
  co_await send(messages::file_done(file->name(), file->received(), file->path().string()));
  if (state_.ui) state_.ui->add_chat("Prenos", "Primljen fajl: " + file->name());
}

asio::awaitable<void> Session::_ostava_fajlovi_postavi() {
  std::optional<std::vector<std::string>> batch;
  // With nothing new received, the previous batch is offered again, so a repeated paste places the
  // same files.
  if (!serija_.empty()) batch = serija_;
  else batch = zadnja_serija_;
  std::size_t broj = 0;
  if (granted("files") && granted("clipboard") && batch && !batch->empty()) {
    bool placed = co_await run_blocking([clip = clip_, paths = *batch] { return clip->apply_remote_files(paths); });
    // Example: three files received and placed gives 3; if apply_remote_files fails, the visitor
    // is told 0. serija_ is emptied in every case.
    broj = placed ? batch->size() : 0;
    zadnja_serija_ = batch;
  }
  serija_.clear();
  co_await send(messages::ostava_fajlovi_spremni(broj));
}

void Session::_ostava_fajlovi_preuzmi() {
  if (!granted("files") || ponudjeni_.empty()) return;
  // The sender runs as a separate task holding shared_from_this, so the session stays alive for
  // it, and it works on a copy of ponudjeni_.
  spawn(loop_.get_executor(),
        [self = shared_from_this(), offered = ponudjeni_] { return self->_posalji_ostavu(offered); });
}

// Positions start at 1. For each file the size is checked against transfer::MAX_SIZE, the
// description is built on the worker pool, and pieces are read there and sent as binary messages.
// stop_ is checked between pieces.
asio::awaitable<void> Session::_posalji_ostavu(std::vector<std::string> paths) {
  const auto total = paths.size();
  co_await send(messages::fajlovi_poc(total));
  for (std::size_t position = 1; position <= total && !stop_.is_set(); ++position) {
    const std::string& path = paths[position - 1];
    std::string failure;
    try {
      auto size = std::filesystem::file_size(path);
      if (size > static_cast<std::uintmax_t>(transfer::MAX_SIZE)) throw std::runtime_error("fajl je veci od 2 GB");
      auto opis = co_await run_blocking([path] { return ostava_fajlovi::opis(path); });
      co_await ws_->send_json(messages::fajl_poc(position, total, opis.ime, opis.velicina, opis.sha256));
      auto file = std::make_shared<OpenFile>();
      file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (file->fd < 0) throw std::system_error(errno, std::generic_category(), path);
      while (!stop_.is_set()) {
        std::string piece = co_await run_blocking([file] { return read_piece(file->fd); });
        if (piece.empty()) break;
        co_await ws_->send_bytes(std::move(piece));
      }
      // When stopped mid-file, the sender returns without fajl_kraj or fajlovi_kraj.
      if (stop_.is_set()) co_return;
      co_await ws_->send_json(messages::fajl_kraj());
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (failure.empty()) continue;
    if (stop_.is_set()) co_return;
    // A failed file is reported by its file name only, and the loop goes on with the next path.
    co_await send(messages::fajl_greska(std::filesystem::path(path).filename().string(), failure));
  }
  if (stop_.is_set()) co_return;
  co_await send(messages::fajlovi_kraj());
}

}  // namespace zemrix::agent
