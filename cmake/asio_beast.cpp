// The compiled parts of Asio and Beast, built once here rather than inline in every unit that
// includes them (velmora-asio carries the matching definitions to all its users).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
