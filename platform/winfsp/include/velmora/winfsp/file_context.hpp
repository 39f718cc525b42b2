#pragma once
// FileContext: what a file system keeps for one open, from the Open or Create that makes it to
// the Close that takes it back. A file system derives its own context from it; the host owns
// the object in between and hands it to every callback on that open, never to two opens.

namespace velmora::winfsp {

class FileContext {
  public:
    virtual ~FileContext() = default;
    FileContext(const FileContext&) = delete;
    FileContext& operator=(const FileContext&) = delete;

  protected:
    FileContext() = default;
};

}  // namespace velmora::winfsp
