// Image authentication formats of the UEFI specification: signature lists as
// the Secure Boot databases hold them, the certificate and hash GUIDs, the
// GUID-typed certificate-table entry, the time-based authenticated variable
// header, and the image execution information table.
#pragma once
#include "uefi/Base.h"
#include "uefi/DevicePath.h"
#include "uefi/PeImage.h"

// Vendor GUID of db, dbx and dbt, and of the image execution information table.
inline constexpr EFI_GUID gEfiImageSecurityDatabaseGuid = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};

inline constexpr EFI_GUID gEfiCertX509Guid = {
    0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};
inline constexpr EFI_GUID gEfiCertSha1Guid = {
    0x826CA512, 0xCF10, 0x4AC9, {0xB1, 0x87, 0xBE, 0x01, 0x49, 0x66, 0x31, 0xBD}};
inline constexpr EFI_GUID gEfiCertSha256Guid = {
    0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};
inline constexpr EFI_GUID gEfiCertSha384Guid = {
    0xFF3E5307, 0x9FD0, 0x48C9, {0x85, 0xF1, 0x8A, 0xD5, 0x6C, 0x70, 0x1E, 0x01}};
inline constexpr EFI_GUID gEfiCertSha512Guid = {
    0x093E0FAE, 0xA6C4, 0x4F50, {0x9F, 0x1B, 0xD4, 0x1E, 0x2B, 0x89, 0xC1, 0x9A}};
inline constexpr EFI_GUID gEfiCertX509Sha256Guid = {
    0x3BD2A492, 0x96C0, 0x4079, {0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED}};
inline constexpr EFI_GUID gEfiCertX509Sha384Guid = {
    0x7076876E, 0x80C2, 0x4EE6, {0xAA, 0xD2, 0x28, 0xB3, 0x49, 0xA6, 0x86, 0x5B}};
inline constexpr EFI_GUID gEfiCertX509Sha512Guid = {
    0x446DBF63, 0x2502, 0x4CDA, {0xBC, 0xFA, 0x24, 0x65, 0xD2, 0xB0, 0xFE, 0x9D}};
// CertType of a PKCS#7 WIN_CERTIFICATE_UEFI_GUID entry.
inline constexpr EFI_GUID gEfiCertPkcs7Guid = {
    0x4AAFD29D, 0x68DF, 0x49EE, {0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7}};

inline constexpr EFI_GUID gEfiHashAlgorithmSha1Guid = {
    0x2AE9D80F, 0x3FB2, 0x4095, {0xB7, 0xB1, 0xE9, 0x31, 0x57, 0xB9, 0x46, 0xB6}};
inline constexpr EFI_GUID gEfiHashAlgorithmSha256Guid = {
    0x51AA59DE, 0xFDF2, 0x4EA3, {0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9}};
inline constexpr EFI_GUID gEfiHashAlgorithmSha384Guid = {
    0xEFA96432, 0xDE33, 0x4DD2, {0xAE, 0xE6, 0x32, 0x8C, 0x33, 0xDF, 0x77, 0x7A}};
inline constexpr EFI_GUID gEfiHashAlgorithmSha512Guid = {
    0xCAA4381E, 0x750C, 0x4770, {0xB8, 0x70, 0x7A, 0x23, 0xB4, 0xE4, 0x21, 0x30}};

#pragma pack(push, 1)

struct EFI_SIGNATURE_DATA {
  EFI_GUID SignatureOwner;
  UINT8 SignatureData[1];  // SignatureSize - 16 bytes
};
#define EFI_SIGNATURE_DATA_HEADER_SIZE 16u

struct EFI_SIGNATURE_LIST {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;
  // SignatureHeaderSize bytes of header, then the entries.
};
static_assert(sizeof(EFI_SIGNATURE_LIST) == 28, "EFI_SIGNATURE_LIST");
static_assert(__builtin_offsetof(EFI_SIGNATURE_LIST, SignatureListSize) == 16, "EFI_SIGNATURE_LIST");
static_assert(__builtin_offsetof(EFI_SIGNATURE_LIST, SignatureHeaderSize) == 20, "EFI_SIGNATURE_LIST");
static_assert(__builtin_offsetof(EFI_SIGNATURE_LIST, SignatureSize) == 24, "EFI_SIGNATURE_LIST");

// Certificate-digest entries of dbx: the hash of a certificate's
// to-be-signed part and the time from which it counts as revoked.
struct EFI_CERT_X509_SHA256 {
  UINT8 ToBeSignedHash[32];
  EFI_TIME TimeOfRevocation;
};
static_assert(sizeof(EFI_CERT_X509_SHA256) == 48, "EFI_CERT_X509_SHA256");
struct EFI_CERT_X509_SHA384 {
  UINT8 ToBeSignedHash[48];
  EFI_TIME TimeOfRevocation;
};
static_assert(sizeof(EFI_CERT_X509_SHA384) == 64, "EFI_CERT_X509_SHA384");
struct EFI_CERT_X509_SHA512 {
  UINT8 ToBeSignedHash[64];
  EFI_TIME TimeOfRevocation;
};
static_assert(sizeof(EFI_CERT_X509_SHA512) == 80, "EFI_CERT_X509_SHA512");

// WIN_CERT_TYPE_EFI_GUID entry: the header, the certificate type, then the data.
struct WIN_CERTIFICATE_UEFI_GUID {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
  UINT8 CertData[1];
};
#define WIN_CERTIFICATE_UEFI_GUID_HEADER_SIZE 24u
static_assert(__builtin_offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType) == 8, "WIN_CERTIFICATE_UEFI_GUID");
static_assert(__builtin_offsetof(WIN_CERTIFICATE_UEFI_GUID, CertData) == 24, "WIN_CERTIFICATE_UEFI_GUID");

// Header of a time-based authenticated variable write (.auth files).
struct EFI_VARIABLE_AUTHENTICATION_2 {
  EFI_TIME TimeStamp;
  WIN_CERTIFICATE_UEFI_GUID AuthInfo;  // AuthInfo.Hdr.dwLength covers header and data
};
static_assert(__builtin_offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo) == 16, "EFI_VARIABLE_AUTHENTICATION_2");

typedef UINT32 EFI_IMAGE_EXECUTION_ACTION;
#define EFI_IMAGE_EXECUTION_AUTHENTICATION 0x00000007u
#define EFI_IMAGE_EXECUTION_AUTH_UNTESTED 0x00000000u
#define EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED 0x00000001u
#define EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED 0x00000002u
#define EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND 0x00000003u
#define EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND 0x00000004u
#define EFI_IMAGE_EXECUTION_POLICY_FAILED 0x00000005u
#define EFI_IMAGE_EXECUTION_INITIALIZED 0x00000008u

// One record: Action, InfoSize, then the UTF-16 name with its terminator,
// the device path with its end node and an optional signature list, packed.
struct EFI_IMAGE_EXECUTION_INFO {
  EFI_IMAGE_EXECUTION_ACTION Action;
  UINT32 InfoSize;
};
#define EFI_IMAGE_EXECUTION_INFO_HEADER_SIZE 8u
static_assert(sizeof(EFI_IMAGE_EXECUTION_INFO) == 8, "EFI_IMAGE_EXECUTION_INFO");

// NumberOfImages, then the records back to back.
struct EFI_IMAGE_EXECUTION_INFO_TABLE {
  UINTN NumberOfImages;
};
static_assert(sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE) == 8, "EFI_IMAGE_EXECUTION_INFO_TABLE");

#pragma pack(pop)
