/*
 * Runs one connection as two chains on the loop. Incoming, readMore() fills a fixed buffer and
 * processPending() cuts it into bodies, pausing at each until bodyDone(); outgoing, enqueue()
 * gathers frames and writeQueued() sends them, one write at a time. The frame reader asks
 * mayGrow() for room, and what that charges goes back through bodyDone() or close(). Pending reads
 * and writes hold a shared reference to the connection, the frame timer only a weak one.
 */
#include "daemon/core/ClientLinkSocket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "daemon/core/ClientLinkTrace.h"
#include "platform/Format.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace velmor::daemon {
namespace {
// Frames waiting for a client that does not read are capped; later ones are dropped.
constexpr std::size_t kMaxQueuedBytes = 64u * 1024 * 1024;
}  // namespace

ClientLinkSocket::ClientLinkSocket(std::shared_ptr<ClientLinkContext> context, tcp::socket socket,
                                   std::optional<uid_t> uid, std::optional<std::string> userName,
                                   const Settings& settings)
    : context_(std::move(context)),
      socket_(std::move(socket)),
      uid_(uid),
      userName_(std::move(userName)),
      settings_(settings),
      reader_(settings.maxBodyLength,
              [this](std::size_t from, std::size_t to) { return mayGrow(from, to); }) {
  // Errors land in ec instead of being thrown: a client already gone leaves its port at 0.
  boost::system::error_code ec;
  const auto local = socket_->local_endpoint(ec);
  localPort_ = ec ? 0 : local.port();
  const auto remote = socket_->remote_endpoint(ec);
  peerPort_ = ec ? 0 : remote.port();
  socket_->set_option(tcp::no_delay(true), ec);
  frameTimer_.emplace(socket_->get_executor());
}

void ClientLinkSocket::send(std::string frame) {
  if (!open_.load()) return;
  {
    std::lock_guard lock(context_->mutex);
    if (!context_->io) return;
    if (!context_->io->get_executor().running_in_this_thread()) {
      asio::post(*context_->io, [self = shared_from_this(), frame = std::move(frame)]() mutable {
        self->enqueue(std::move(frame));
      });
      return;
    }
  }
  enqueue(std::move(frame));
}

void ClientLinkSocket::traceRefusal(std::string_view line) {
  // The handlers belong to the loop; a refusal from another thread goes to the trace at once.
  bool onLoop = false;
  {
    std::lock_guard lock(context_->mutex);
    onLoop = context_->io && context_->io->get_executor().running_in_this_thread();
  }
  if (onLoop && handlers_.onRefusal) {
    handlers_.onRefusal(*this, line);
    return;
  }
  ClientLinkConnection::traceRefusal(line);
}

void ClientLinkSocket::start(Handlers handlers) {
  // Stored before the first read, since mayGrow() refuses any growth beyond the allowance while
  // takeBudget is unset.
  handlers_ = std::move(handlers);
  readMore();
}

void ClientLinkSocket::close(std::string_view why) {
  // Read, write and timer callbacks may each call close(); the exchange lets only the first
  // through, so onClose runs at most once.
  if (!open_.exchange(false)) return;
  boost::system::error_code ec;
  socket_->shutdown(tcp::socket::shutdown_both, ec);
  // Destroying the socket cancels its pending read and write. Their callbacks still run later and
  // must cope with an empty socket_, which is why they test open_ first or call only what does.
  socket_.reset();
  frameTimer_.reset();
  // The unfinished frame's memory goes back now; a body being parsed gives back its own share when done.
  reader_.takeBody();
  if (!waitingForDispatch_ && charged_ > 0 && handlers_.giveBudget) handlers_.giveBudget(charged_);
  if (!waitingForDispatch_) charged_ = 0;
  // onBody stays: close may come from inside it, and nothing calls it once the socket is closed.
  auto onClose = std::move(handlers_.onClose);
  if (onClose) onClose(shared_from_this(), why);
}

void ClientLinkSocket::bodyDone() {
  // Needed after a close as well: close() leaves the charge of a body still being parsed to this
  // call, and without it the shared budget would stay short by that amount.
  if (charged_ > 0 && handlers_.giveBudget) handlers_.giveBudget(charged_);
  charged_ = 0;
  waitingForDispatch_ = false;
  if (!open_.load()) return;
  // Called from inside processPending when the body was dispatched at once: that loop goes on.
  if (!processing_) processPending();
}

void ClientLinkSocket::readMore() {
  // One read at a time, as all reads share readBuffer_. While a body is out, nothing is read, so a
  // fast client is held back by its own unprocessed messages.
  if (!open_.load() || reading_ || waitingForDispatch_) return;
  reading_ = true;
  socket_->async_read_some(asio::buffer(readBuffer_),
                           [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                             self->reading_ = false;
                             self->onRead(ec, n);
                           });
}

void ClientLinkSocket::onRead(const boost::system::error_code& ec, std::size_t n) {
  if (!open_.load()) return;
  if (ec) {
    close(ec == asio::error::eof ? "closed by the client" : ec.message());
    return;
  }
  readOffset_ = 0;
  readFill_ = n;
  processPending();
}

void ClientLinkSocket::processPending() {
  // Tells bodyDone() that this loop is running: a read holding 1000 small frames dispatched at
  // once is worked off here, not in 1000 nested calls.
  processing_ = true;
  while (open_.load() && !waitingForDispatch_) {
    const auto step =
        reader_.consume(std::string_view(readBuffer_.data() + readOffset_, readFill_ - readOffset_));
    // The offset outlives this call: bytes behind a handed-out body stay in readBuffer_ until
    // bodyDone() leads back here.
    readOffset_ += step.used;
    using Status = ClientLinkFrameReader::Status;
    if (step.status == Status::TooLong) {
      processing_ = false;
      close("a frame is longer than the limit");
      return;
    }
    if (step.status == Status::OverBudget) {
      processing_ = false;
      close("its frame would pass the budget for frames being read: " + budgetRefusal_);
      return;
    }
    if (step.status == Status::NeedMore) {
      if (reader_.inFrame()) armFrameTimer();
      break;
    }
    cancelFrameTimer();
    // Set before onBody, which may call bodyDone() before returning; set afterwards, the flag
    // would stay true and reading would stop for good.
    waitingForDispatch_ = true;
    if (handlers_.onBody) {
      handlers_.onBody(shared_from_this(), reader_.takeBody());
    } else {
      reader_.takeBody();
      bodyDone();
    }
  }
  processing_ = false;
  if (open_.load() && !waitingForDispatch_) readMore();
}

std::uint64_t ClientLinkSocket::chargeable(std::size_t bytes) const {
  return bytes > settings_.allowance ? bytes - settings_.allowance : 0;
}

bool ClientLinkSocket::mayGrow(std::size_t from, std::size_t to) {
  // Only the part beyond the allowance is charged: with 65536 allowed, growing from 60000 to
  // 100000 costs 34464, and on to 120000 another 20000. A `to` below `from` could wrap the
  // unsigned difference.
  const std::uint64_t more = chargeable(to) - chargeable(from);
  if (more == 0) return true;
  if (!handlers_.takeBudget) return false;
  if (auto refusal = handlers_.takeBudget(more, reader_.frameLength())) {
    budgetRefusal_ = std::move(*refusal);
    return false;
  }
  charged_ += more;
  return true;
}

void ClientLinkSocket::armFrameTimer() {
  // An armed timer is left as it is, so further bytes do not extend the frame's deadline. A
  // time-out of 0 turns it off.
  if (timerArmed_ || !frameTimer_ || settings_.frameTimeout.count() <= 0) return;
  timerArmed_ = true;
  const std::uint64_t generation = ++timerGeneration_;
  frameTimer_->expires_after(settings_.frameTimeout);
  frameTimer_->async_wait([weak = weak_from_this(), generation](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || !self->open_.load() || generation != self->timerGeneration_) return;
    self->close(platform::format("a frame did not arrive within %lld ms",
                                 static_cast<std::int64_t>(self->settings_.frameTimeout.count())));
  });
}

void ClientLinkSocket::cancelFrameTimer() {
  if (!timerArmed_) return;
  timerArmed_ = false;
  // An expiry already queued can no longer be cancelled and arrives without an error; the new
  // number makes it stale, so it cannot close the connection during a later frame.
  ++timerGeneration_;
  if (frameTimer_) frameTimer_->cancel();
}

void ClientLinkSocket::enqueue(std::string frame) {
  if (!open_.load()) return;
  // Counts queue_ and inFlight_ together, so a frame frees its share only when its write ends.
  // With 60 MiB held, a 4 MiB frame still fits and a 5 MiB one is dropped.
  if (queuedBytes_ + frame.size() > kMaxQueuedBytes) {
    if (!overflowTraced_) {
      overflowTraced_ = true;
      ClientLinkTrace::log(platform::format("Client on port %u reads too slowly; dropping messages to it",
                                            static_cast<std::int64_t>(peerPort_)));
    }
    return;
  }
  // An accepted frame re-arms the warning, so an unbroken run of drops gives one trace line.
  overflowTraced_ = false;
  queuedBytes_ += frame.size();
  queue_.push_back(std::move(frame));
  // A write under way takes up the queue when it ends. A second one beside it could mix their
  // bytes, as async_write may send in several pieces.
  if (inFlight_.empty()) writeQueued();
}

void ClientLinkSocket::writeQueued() {
  if (!open_.load() || queue_.empty()) return;
  // Asio's buffers only point at these strings, so inFlight_ must not change until the callback;
  // new frames collect in queue_ meanwhile.
  inFlight_.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  auto done = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
    for (const auto& f : self->inFlight_) self->queuedBytes_ -= f.size();
    self->inFlight_.clear();
    if (ec) {
      self->queue_.clear();
      self->queuedBytes_ = 0;
      self->close(ec.message());
      return;
    }
    self->writeQueued();
  };
  // Most writes are one frame (an answer to a message): no list of buffers is made for it.
  if (inFlight_.size() == 1) {
    asio::async_write(*socket_, asio::buffer(inFlight_.front()), std::move(done));
    return;
  }
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(inFlight_.size());
  for (const auto& f : inFlight_) buffers.emplace_back(asio::buffer(f));
  asio::async_write(*socket_, buffers, std::move(done));
}

}  // namespace velmor::daemon
