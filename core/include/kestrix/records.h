// Navdata option records: packed, little-endian images of the option payloads.
//
// Each record is filled by a plain block copy of the payload bytes, so its layout
// is at the same time the wire format of the option. No padding, fields may sit
// at odd offsets.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Multi-byte fields are filled byte for byte from little-endian payloads, so only a little-endian
// host reads them with the right values; any other host fails the build here instead of reading
// every field byte-swapped.
static_assert(std::endian::native == std::endian::little,
              "records are byte images of little-endian payloads");

namespace kestrix {
namespace rec {

#pragma pack(push, 1)

// Three floats, 12 bytes; Demo, Altitude, Magneto and Vision_detect embed it, so a change here
// moves every field behind it in those records.
struct Vector31 { float x, y, z; };
// Two floats, 8 bytes; Altitude embeds it as est_vb at offset 40.
struct Vector21 { float x, y; };
// Same 12-byte layout as Vector31, kept as its own type; Vision embeds it as body_v at offset 48.
struct Velocities { float x, y, z; };
// 3 x 3 elements of 4 bytes; the element type is not interpreted anywhere.
struct Matrix33 { uint32_t m[9]; };
// 8 bytes; inner layout not interpreted anywhere.
struct ScreenPoint { int32_t x, y; };

// 144 bytes, all fields 4 bytes wide, so nothing sits off a 4-byte boundary: ctrl_state at 0, the
// three angles at 8..19, altitude at 20, num_frames at 36.
struct Demo {
    uint32_t ctrl_state;
    uint32_t vbat_flying_percentage;
    float theta;
    float phi;
    float psi;
    int32_t altitude;
    float vx;
    float vy;
    float vz;
    int32_t num_frames;
    // Starts at offset 40; Matrix33 is 36 bytes, so detection_camera_trans follows at 76,
    // detection_tag_index at 88 and drone_camera_rot at 96.
    Matrix33 detection_camera_rot;
    Vector31 detection_camera_trans;
    uint32_t detection_tag_index;
    uint32_t detection_camera_type;
    Matrix33 drone_camera_rot;
    Vector31 drone_camera_trans;
};

struct Time {
    uint32_t time;
};

// 46 bytes: the three arrays fill 16 bytes, vbat_raw sits at 16, and nine 2-byte fields fill
// 20..37.
struct Raw_meas {
    uint16_t raw_accs[3];
    int16_t raw_gyros[3];
    uint16_t raw_gyros_110[2];
    uint32_t vbat_raw;
    uint16_t us_debut_echo;
    uint16_t us_fin_echo;
    uint16_t us_association_echo;
    uint16_t us_distance_echo;
    uint16_t us_courbe_temps;
    uint16_t us_courbe_valeur;
    uint16_t us_courbe_ref;
    uint16_t flag_echo_ini;
    uint16_t nb_echo;
    // Lands at offset 38 after the nine 2-byte fields, off a 4-byte boundary; without pack(1)
    // padding would push it to 40 and the size would no longer match the 46 asserted below.
    uint32_t sum_echo;
    int32_t alt_temp_raw;
};

struct Phys_meas {
    float accs_temp;
    // This 2-byte field puts phys_accs at offset 6 and phys_gyros at 18, so all later floats sit
    // off their natural alignment; the record ends at 42.
    uint16_t gyro_temp;
    float phys_accs[3];
    float phys_gyros[3];
    uint32_t alim3V3;
    uint32_t vrefEpson;
    uint32_t vrefIDG;
};

struct Gyros_offsets {
    float offset[3];
};

struct Euler_angles {
    float theta;
    float phi;
};

// 84 bytes: eight int32 (0..31), six floats (32..55), k_mode at 56, five floats (60..79) and
// ui_seq at 80.
struct References {
    int32_t ref_theta;
    int32_t ref_phi;
    int32_t ref_theta_I;
    int32_t ref_phi_I;
    int32_t ref_pitch;
    int32_t ref_roll;
    int32_t ref_yaw;
    int32_t ref_psi;
    float vx_ref;
    float vy_ref;
    float theta_mod;
    float phi_mod;
    float k_v_x;
    float k_v_y;
    uint32_t k_mode;
    float ui_time;
    float ui_theta;
    float ui_phi;
    float ui_psi;
    float ui_psi_accuracy;
    int32_t ui_seq;
};

struct Trims {
    float angular_rates_trim_r;
    float euler_angles_trim_theta;
    float euler_angles_trim_phi;
};

struct Rc_references {
    int32_t rc_ref_pitch;
    int32_t rc_ref_roll;
    int32_t rc_ref_yaw;
    int32_t rc_ref_gaz;
    int32_t rc_ref_ag;
};

// The eight one-byte fields fill 0..7, so the 4-byte fields that follow start at 8 and stay
// aligned; the four uint16 currents take 56..63 and the last two floats end the record at 72.
struct Navdata_pwm {
    uint8_t motor1;
    uint8_t motor2;
    uint8_t motor3;
    uint8_t motor4;
    uint8_t sat_motor1;
    uint8_t sat_motor2;
    uint8_t sat_motor3;
    uint8_t sat_motor4;
    float gaz_feed_forward;
    float gaz_altitude;
    float altitude_integral;
    float vz_ref;
    int32_t u_pitch;
    int32_t u_roll;
    int32_t u_yaw;
    float yaw_u_I;
    int32_t u_pitch_planif;
    int32_t u_roll_planif;
    int32_t u_yaw_planif;
    float u_gaz_planif;
    // Four 2-byte fields, 8 bytes in all, so altitude_prop starts at 64 and stays 4-aligned.
    uint16_t current_motor1;
    uint16_t current_motor2;
    uint16_t current_motor3;
    uint16_t current_motor4;
    float altitude_prop;
    float altitude_der;
};

// 52 bytes: six 4-byte fields (0..23), obs_x at 24, obs_state at 36, est_vb at 40, est_state at
// 48.
struct Altitude {
    int32_t altitude_vision;
    float altitude_vz;
    int32_t altitude_ref;
    int32_t altitude_raw;
    float obs_accZ;
    float obs_alt;
    Vector31 obs_x;
    uint32_t obs_state;
    Vector21 est_vb;
    uint32_t est_state;
};

struct Vision_raw {
    float vision_tx_raw;
    float vision_ty_raw;
    float vision_tz_raw;
};

struct Vision_of {
    float dx[5];
    float dy[5];
};

// 88 bytes; the first field that sits off a 4-byte boundary in a lesser-packed layout would be
// none, yet time_capture is pinned at 44 below so that a reordering of the fields before it is
// caught.
struct Vision {
    uint32_t vision_state;
    int32_t vision_misc;
    float vision_phi_trim;
    float vision_phi_ref_prop;
    float vision_theta_trim;
    float vision_theta_ref_prop;
    int32_t new_raw_picture;
    float theta_capture;
    float phi_capture;
    float psi_capture;
    int32_t altitude_capture;
    uint32_t time_capture;
    Velocities body_v;
    float delta_phi;
    float delta_theta;
    float delta_psi;
    uint32_t gold_defined;
    uint32_t gold_reset;
    float gold_x;
    float gold_y;
};

struct Vision_perf {
    float time_szo;
    float time_corners;
    float time_compute;
    float time_tracking;
    float time_trans;
    float time_update;
    // Twenty floats, 80 bytes, after six floats of 24, giving the 104 asserted below.
    float time_custom[20];
};

// 30 floats (120 bytes) then 30 ScreenPoints of 8 bytes (240 bytes): 360 in all, the largest
// record.
struct Trackers_send {
    float locked[30];
    ScreenPoint screen_point[30];
};

struct Vision_detect {
    uint32_t nb_detected;
    uint32_t ttype[4];
    uint32_t xc[4];
    uint32_t yc[4];
    uint32_t width[4];
    uint32_t height[4];
    uint32_t dist[4];
    uint32_t orientation_angle[4];
    // Four Matrix33 of 36 bytes, 144 in all, from offset 116 (after nb_detected and seven arrays
    // of four uint32); translation follows at 260 and camera_source at 308.
    Matrix33 rotation[4];
    Vector31 translation[4];
    // 16 bytes, 4 entries of 4 bytes each; nothing reads them.
    uint32_t camera_source[4];
};

struct Watchdog {
    int32_t watchdog;
};

struct Adc_data_frame {
    uint32_t version;
    // Single bytes, so byte order does not apply to them; they land exactly as they are in the
    // payload, from offset 4.
    uint8_t data_frame[32];
};

struct Video_stream {
    // One byte first, so all fifteen 4-byte fields after it sit at odd offsets (frame_size at 1,
    // fifo_queue_level at 57), which only pack(1) allows; 61 bytes in all.
    uint8_t quant;
    uint32_t frame_size;
    uint32_t frame_number;
    uint32_t atcmd_ref_seq;
    uint32_t atcmd_mean_ref_gap;
    float atcmd_var_ref_gap;
    uint32_t atcmd_ref_quality;
    uint32_t out_bitrate;
    uint32_t desired_bitrate;
    int32_t data1;
    int32_t data2;
    int32_t data3;
    int32_t data4;
    int32_t data5;
    int32_t tcp_queue_level;
    int32_t fifo_queue_level;
};

struct Games {
    uint32_t double_tap_counter;
    uint32_t finish_line_counter;
};

struct Pressure_raw {
    int32_t up;
    // This 2-byte field puts Temperature_meas at 6 and Pression_meas at 10, giving 14 bytes.
    int16_t ut;
    int32_t Temperature_meas;
    int32_t Pression_meas;
};

struct Magneto {
    int16_t mx;
    int16_t my;
    int16_t mz;
    Vector31 magneto_raw;
    Vector31 magneto_rectified;
    Vector31 magneto_offset;
    float heading_unwrapped;
    float heading_gyro_unwrapped;
    float heading_fusion_unwrapped;
    // One byte after 54 bytes of fields, so magneto_state sits at 55 and the last three floats at
    // 59..70, 71 bytes in all.
    char magneto_calibration_ok;
    uint32_t magneto_state;
    float magneto_radius;
    float error_mean;
    float error_var;
};

struct Wind_speed {
    float wind_speed;
    float wind_angle;
    float wind_compensation_theta;
    float wind_compensation_phi;
    float state_x1;
    float state_x2;
    float state_x3;
    float state_x4;
    float state_x5;
    float state_x6;
    float magneto_debug1;
    float magneto_debug2;
    float magneto_debug3;
};

// Seventeen 4-byte fields, 68 bytes, none off a 4-byte boundary.
struct Kalman_pressure {
    float offset_pressure;
    float est_z;
    float est_zdot;
    float est_bias_PWM;
    float est_biais_pression;
    float offset_US;
    float prediction_US;
    float cov_alt;
    float cov_PWM;
    float cov_vitesse;
    uint32_t bool_effet_sol;
    float somme_inno;
    uint32_t flag_rejet_US;
    float u_multisinus;
    float gaz_altitude;
    uint32_t Flag_multisinus;
    uint32_t Flag_multisinus_debut;
};

struct HDvideo_stream {
    uint32_t hdvideo_state;
    uint32_t storage_fifo_nb_packets;
    uint32_t storage_fifo_size;
    uint32_t usbkey_size;
    uint32_t usbkey_freespace;
    uint32_t frame_number;
    uint32_t usbkey_remaining_time;
};

struct Wifi_stream {
    uint32_t link_quality;
};

struct Zimmu_3000 {
    int32_t vzimmuLSB;
    float vzfind;
};

#pragma pack(pop)

// Each size is the count of bytes a record copy takes; adding, removing or retyping a field breaks
// the build here rather than shifting the wire format silently.
static_assert(sizeof(Demo) == 144);
static_assert(sizeof(Time) == 4);
static_assert(sizeof(Raw_meas) == 46);
static_assert(sizeof(Phys_meas) == 42);
static_assert(sizeof(Gyros_offsets) == 12);
static_assert(sizeof(Euler_angles) == 8);
static_assert(sizeof(References) == 84);
static_assert(sizeof(Trims) == 12);
static_assert(sizeof(Rc_references) == 20);
static_assert(sizeof(Navdata_pwm) == 72);
static_assert(sizeof(Altitude) == 52);
static_assert(sizeof(Vision_raw) == 12);
static_assert(sizeof(Vision_of) == 40);
static_assert(sizeof(Vision) == 88);
static_assert(sizeof(Vision_perf) == 104);
static_assert(sizeof(Trackers_send) == 360);
static_assert(sizeof(Vision_detect) == 324);
static_assert(sizeof(Watchdog) == 4);
static_assert(sizeof(Adc_data_frame) == 36);
static_assert(sizeof(Video_stream) == 61);
static_assert(sizeof(Games) == 8);
static_assert(sizeof(Pressure_raw) == 14);
static_assert(sizeof(Magneto) == 71);
static_assert(sizeof(Wind_speed) == 52);
static_assert(sizeof(Kalman_pressure) == 68);
static_assert(sizeof(HDvideo_stream) == 28);
static_assert(sizeof(Wifi_stream) == 4);
static_assert(sizeof(Zimmu_3000) == 8);

// These offsets sit right behind a short field or at a point that padding would move: without
// pack(1), frame_size would sit at 4 and magneto_state at 56, so these catch a lost or changed
// packing.
static_assert(offsetof(Video_stream, frame_size) == 1);
static_assert(offsetof(Magneto, magneto_state) == 55);
static_assert(offsetof(Vision, time_capture) == 44);
static_assert(offsetof(Vision_detect, camera_source) == 308);

} // namespace rec

// The picture of the drone: one record per option tag 0..27, each holding the
// payload of the last option of that tag that was decoded. Zero at start.
struct NavdataState {
    // Each member bears the name of its record type: KESTRIX_SLOT takes one token both as this
    // member for offsetof and as the type rec::R, and the members follow the tag order 0..27.
    rec::Demo Demo;
    rec::Time Time;
    rec::Raw_meas Raw_meas;
    rec::Phys_meas Phys_meas;
    rec::Gyros_offsets Gyros_offsets;
    rec::Euler_angles Euler_angles;
    rec::References References;
    rec::Trims Trims;
    rec::Rc_references Rc_references;
    rec::Navdata_pwm Navdata_pwm;
    rec::Altitude Altitude;
    rec::Vision_raw Vision_raw;
    rec::Vision_of Vision_of;
    rec::Vision Vision;
    rec::Vision_perf Vision_perf;
    rec::Trackers_send Trackers_send;
    rec::Vision_detect Vision_detect;
    rec::Watchdog Watchdog;
    rec::Adc_data_frame Adc_data_frame;
    rec::Video_stream Video_stream;
    rec::Games Games;
    rec::Pressure_raw Pressure_raw;
    rec::Magneto Magneto;
    rec::Wind_speed Wind_speed;
    rec::Kalman_pressure Kalman_pressure;
    rec::HDvideo_stream HDvideo_stream;
    rec::Wifi_stream Wifi_stream;
    rec::Zimmu_3000 Zimmu_3000;
};
// Every record is packed to alignment 1, so no padding falls between members: 1778 is the sum of
// the 28 sizes above, with Demo at 0, Time at 144 and Raw_meas at 148.
static_assert(sizeof(NavdataState) == 1778, "records are laid end to end");

// The number of records, the length of kRecordSlots, and one past the highest record tag; a valid
// record tag lies in 0..27.
inline constexpr int kOptionTagCount = 28;
// 0xFFFF lies outside 0..27, so it has no slot in kRecordSlots and SlotNamed gives false for it.
inline constexpr uint16_t kChecksumTag = 0xFFFF;

// The option tag of each record, named as the record is: code that treats
// one record apart names its tag by these, never by its number.
inline constexpr uint16_t kDemoTag = 0;
inline constexpr uint16_t kTimeTag = 1;
inline constexpr uint16_t kRawMeasTag = 2;
inline constexpr uint16_t kPhysMeasTag = 3;
inline constexpr uint16_t kGyrosOffsetsTag = 4;
inline constexpr uint16_t kEulerAnglesTag = 5;
inline constexpr uint16_t kReferencesTag = 6;
inline constexpr uint16_t kTrimsTag = 7;
inline constexpr uint16_t kRcReferencesTag = 8;
inline constexpr uint16_t kNavdataPwmTag = 9;
inline constexpr uint16_t kAltitudeTag = 10;
inline constexpr uint16_t kVisionRawTag = 11;
inline constexpr uint16_t kVisionOfTag = 12;
inline constexpr uint16_t kVisionTag = 13;
inline constexpr uint16_t kVisionPerfTag = 14;
inline constexpr uint16_t kTrackersSendTag = 15;
inline constexpr uint16_t kVisionDetectTag = 16;
inline constexpr uint16_t kWatchdogTag = 17;
inline constexpr uint16_t kAdcDataFrameTag = 18;
inline constexpr uint16_t kVideoStreamTag = 19;
inline constexpr uint16_t kGamesTag = 20;
inline constexpr uint16_t kPressureRawTag = 21;
inline constexpr uint16_t kMagnetoTag = 22;
inline constexpr uint16_t kWindSpeedTag = 23;
inline constexpr uint16_t kKalmanPressureTag = 24;
inline constexpr uint16_t kHDvideoStreamTag = 25;
inline constexpr uint16_t kWifiStreamTag = 26;
inline constexpr uint16_t kZimmu3000Tag = 27;

// Where each tag's record lives in NavdataState, its size, and its name
// (the NavData tab caption).
struct RecordSlot {
    // Byte offset of the record from the start of NavdataState, taken by offsetof.
    std::size_t offset;
    // sizeof the record: how many bytes a copy into or out of its slot covers.
    std::size_t size;
    // The stringized member name, a string literal that lives for the whole program.
    const char* name;
};

// One token feeds all three fields: KESTRIX_SLOT(Time) gives {144, 4, "Time"}, which is why each
// member must share its type's name.
#define KESTRIX_SLOT(R) RecordSlot{offsetof(NavdataState, R), sizeof(rec::R), #R}
// The index is the tag, so the entries must stay in tag order; the static_assert after SlotNamed
// checks each one.
inline constexpr RecordSlot kRecordSlots[kOptionTagCount] = {
    KESTRIX_SLOT(Demo),           KESTRIX_SLOT(Time),          KESTRIX_SLOT(Raw_meas),
    KESTRIX_SLOT(Phys_meas),      KESTRIX_SLOT(Gyros_offsets), KESTRIX_SLOT(Euler_angles),
    KESTRIX_SLOT(References),     KESTRIX_SLOT(Trims),         KESTRIX_SLOT(Rc_references),
    KESTRIX_SLOT(Navdata_pwm),    KESTRIX_SLOT(Altitude),      KESTRIX_SLOT(Vision_raw),
    KESTRIX_SLOT(Vision_of),      KESTRIX_SLOT(Vision),        KESTRIX_SLOT(Vision_perf),
    KESTRIX_SLOT(Trackers_send),  KESTRIX_SLOT(Vision_detect), KESTRIX_SLOT(Watchdog),
    KESTRIX_SLOT(Adc_data_frame), KESTRIX_SLOT(Video_stream),  KESTRIX_SLOT(Games),
    KESTRIX_SLOT(Pressure_raw),   KESTRIX_SLOT(Magneto),       KESTRIX_SLOT(Wind_speed),
    KESTRIX_SLOT(Kalman_pressure), KESTRIX_SLOT(HDvideo_stream), KESTRIX_SLOT(Wifi_stream),
    KESTRIX_SLOT(Zimmu_3000),
};
#undef KESTRIX_SLOT

// Each tag constant names the slot of its record.
constexpr bool SlotNamed(uint16_t tag, std::string_view name)
{
    // The bound check keeps the index inside kRecordSlots during constant evaluation, and
    // string_view compares the names by their characters, not their addresses.
    return tag < kOptionTagCount && name == kRecordSlots[tag].name;
}
// Swapping two tag values or two entries of kRecordSlots fails the build here, so a tag constant
// always reaches its own record.
static_assert(SlotNamed(kDemoTag, "Demo") && SlotNamed(kTimeTag, "Time") &&
              SlotNamed(kRawMeasTag, "Raw_meas") && SlotNamed(kPhysMeasTag, "Phys_meas") &&
              SlotNamed(kGyrosOffsetsTag, "Gyros_offsets") && SlotNamed(kEulerAnglesTag, "Euler_angles") &&
              SlotNamed(kReferencesTag, "References") && SlotNamed(kTrimsTag, "Trims") &&
              SlotNamed(kRcReferencesTag, "Rc_references") && SlotNamed(kNavdataPwmTag, "Navdata_pwm") &&
              SlotNamed(kAltitudeTag, "Altitude") && SlotNamed(kVisionRawTag, "Vision_raw") &&
              SlotNamed(kVisionOfTag, "Vision_of") && SlotNamed(kVisionTag, "Vision") &&
              SlotNamed(kVisionPerfTag, "Vision_perf") && SlotNamed(kTrackersSendTag, "Trackers_send") &&
              SlotNamed(kVisionDetectTag, "Vision_detect") && SlotNamed(kWatchdogTag, "Watchdog") &&
              SlotNamed(kAdcDataFrameTag, "Adc_data_frame") && SlotNamed(kVideoStreamTag, "Video_stream") &&
              SlotNamed(kGamesTag, "Games") && SlotNamed(kPressureRawTag, "Pressure_raw") &&
              SlotNamed(kMagnetoTag, "Magneto") && SlotNamed(kWindSpeedTag, "Wind_speed") &&
              SlotNamed(kKalmanPressureTag, "Kalman_pressure") && SlotNamed(kHDvideoStreamTag, "HDvideo_stream") &&
              SlotNamed(kWifiStreamTag, "Wifi_stream") && SlotNamed(kZimmu3000Tag, "Zimmu_3000"),
              "the tag constants follow the records' order");

// Raw byte access to one record of a state.
inline uint8_t* RecordBytes(NavdataState& s, int tag)
{
    // The tag must lie in 0..27, since it indexes kRecordSlots directly; the result points at
    // kRecordSlots[tag].size bytes, e.g. tag 2 gives the 46 bytes at offset 148.
    return reinterpret_cast<uint8_t*>(&s) + kRecordSlots[tag].offset;
}
inline const uint8_t* RecordBytes(const NavdataState& s, int tag)
{
    // The read-only twin of the overload above, with the same offset arithmetic.
    return reinterpret_cast<const uint8_t*>(&s) + kRecordSlots[tag].offset;
}

} // namespace kestrix
