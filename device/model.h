/* The simulated device: what it latches and how it answers, behind any
   face. A face (the Inp32/Out32 library, inpout32_face.cpp) hands it every
   access to the port's registers by offset from the base, and the end of
   the run; the device answers, checks the rules (rules.h), decodes the
   message (decoder.h), and keeps the record (record.h) and the waveform
   (wave.h). Configured by the SENDWORD_SIM_* settings (the table in
   docs/simulated-device.md). */
#ifndef SENDWORD_MODEL_H
#define SENDWORD_MODEL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the settings (a value the device cannot take ends the process);
   base: the address of the data register, as the record names it. */
void BeginDevice(unsigned base);

/* For a face that runs the device more than once: the data and control
   registers as they stand when this run begins. The device is at rest all
   the same (ready, nothing latched) and latches at the strobe's next rise;
   a wire from pin 14 to pin 15 shows the strobe's level at once. */
void DeviceLines(unsigned char data, unsigned char control);

/* A read of one register; offsets other than 0-2 are outside the port. */
unsigned char DeviceRead(int reg);
/* A write of one register: value as the face's bus carried it (16 bits from
   Out32), of which the register takes the low 8. */
void DeviceWrite(int reg, unsigned value);

/* The end of the run: the findings at the end, the record's summary. */
void EndDevice(void);

#ifdef __cplusplus
}
#endif

#endif
