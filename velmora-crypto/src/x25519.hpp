#pragma once
// X25519 of a 32-byte secret with the base point 9: declared with the key pairs it serves.

#include <velmora/crypto/keypair.hpp>
