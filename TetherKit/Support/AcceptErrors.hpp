#pragma once

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

namespace tetherkit {

/// The process is short of descriptors or kernel memory: accepting again at once would only
/// fail again, so a listener pauses.
inline bool isResourceShortage(const boost::system::error_code& error) {
    namespace errc = boost::system::errc;
    return error == errc::too_many_files_open || error == errc::too_many_files_open_in_system ||
           error == errc::no_buffer_space || error == errc::not_enough_memory;
}

/// One connection went away before it was taken: a listener goes on with the next.
inline bool isConnectionGone(const boost::system::error_code& error) {
    namespace errc = boost::system::errc;
    return error == errc::connection_aborted || error == errc::protocol_error || error == errc::interrupted ||
           error == boost::asio::error::try_again;
}

}  // namespace tetherkit
