// jemalloc's settings for the programs that run the drive (velmora_drive_allocator in
// VelmoraLibrary.cmake), read at its first allocation.
//
// A cold read puts up to 256 MiB of plaintext into the disk's cache, and every chunk read or
// written takes buffers of up to 4 MiB. On 4 KiB pages each of those buffers costs a page fault
// per page, which in a virtual machine took half of a cold read's time; on transparent huge
// pages ("thp:always") it costs one per 2 MiB. Each arena keeps huge pages of its own, partly
// used: two arenas, where the default is four for every core, keep the drive's resident memory
// where the C library's allocator left it. A write's tail can outgrow 8 MiB, which jemalloc
// otherwise serves from an arena of its own that gives the pages back at every release
// ("oversize_threshold:0" keeps such buffers in the two arenas).
#include <jemalloc/jemalloc.h>

const char* malloc_conf = "thp:always,narenas:2,oversize_threshold:0";
