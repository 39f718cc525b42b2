#pragma once
// read_s3_error_body: the code and the message of an S3 error answer
// ("<Error><Code>NoSuchBucket</Code><Message>...</Message>...</Error>"), each empty when the
// body is no such document or lacks the element. Pure.

#include <string>
#include <string_view>

namespace velmora::s3 {

struct S3ErrorBody {
    std::string code;
    std::string message;
};

[[nodiscard]] S3ErrorBody read_s3_error_body(std::string_view body);

}  // namespace velmora::s3
