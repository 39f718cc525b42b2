// jemalloc's settings for the programs that run the drive (velmora_drive_allocator in
// VelmoraLibrary.cmake), read at its first allocation.
//
// A cold read puts up to 256 MiB of plaintext into the disk's cache, and every chunk read or
// written takes buffers of up to 4 MiB. jemalloc keeps the pages of the buffers freed and hands
// them out again, so page faults come only with memory the process never had: above all the
// cache's first 256 MiB. Those pages stay the system's small ones, never transparent huge pages
// ("thp:never"): in a virtual machine a fresh 2 MiB page is cut from a large free block, which
// the guest has usually handed back to its host, so the host must supply and clear it again.
// On two cores that took 42% of a cold read's processor time; with small pages, which come from
// the guest's own free lists, a cold read of 1 GiB takes a third less of it.
// Each arena keeps the memory freed in it for its own threads: two arenas, where the default is
// four for every core, let the drive's threads reuse each other's buffers. A write's tail can
// outgrow 8 MiB, which jemalloc otherwise serves from an arena of its own that gives the pages
// back at every release ("oversize_threshold:0" keeps such buffers in the two arenas).
#include <jemalloc/jemalloc.h>

const char* malloc_conf = "thp:never,narenas:2,oversize_threshold:0";
