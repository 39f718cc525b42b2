#include <velmora/storage/mirror_store.hpp>
#include <velmora/storage/store_choice.hpp>

namespace velmora::storage {

std::shared_ptr<BlobStore> space_meta_store(std::shared_ptr<BlobStore> primary,
                                            std::shared_ptr<BlobStore> mirror) {
    if (!mirror) return primary;
    return std::make_shared<MirrorStore>(std::move(primary), std::move(mirror),
                                         MirrorMode::PrimaryFirst);
}

std::shared_ptr<BlobStore> space_meta_store_for(std::shared_ptr<BlobStore> primary,
                                                std::shared_ptr<BlobStore> mirror,
                                                bool primary_only, PrimaryFirstKeys primary_first) {
    if (primary_only || !mirror) return primary;
    return std::make_shared<MirrorStore>(std::move(primary), std::move(mirror),
                                         MirrorMode::MirrorFirst, primary_first);
}

}  // namespace velmora::storage
