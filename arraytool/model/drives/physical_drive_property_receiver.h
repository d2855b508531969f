// The receiver of a physical drive's transfer properties: the transfer class, the wide flag and a
// third flag. Services implement it with a small class that keeps the value they ask for.
#ifndef ZRV_ARRAYTOOL_MODEL_DRIVES_PHYSICAL_DRIVE_PROPERTY_RECEIVER_H
#define ZRV_ARRAYTOOL_MODEL_DRIVES_PHYSICAL_DRIVE_PROPERTY_RECEIVER_H

class QPhysDrivePropertyReceiver {
public:
  virtual void setTransferClass(int value) = 0;
  virtual void setWideFlag(int value) = 0;
  virtual void setThirdFlag(int value) = 0;
  virtual ~QPhysDrivePropertyReceiver() = default;
  virtual bool isValid() const { return true; }
};

#endif
