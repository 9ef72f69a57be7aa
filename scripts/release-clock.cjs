// Loaded before the bundle packer (node --require): the clock reads
// SOURCE_DATE_EPOCH, so every entry of the archive carries the commit's time
// and the same commit packs to the same bytes.
const epoch = Number(process.env.SOURCE_DATE_EPOCH) * 1000;
if (!Number.isFinite(epoch)) throw new Error("SOURCE_DATE_EPOCH is not set");
const RealDate = Date;
class FixedDate extends RealDate {
  constructor(...args) {
    super(...(args.length ? args : [epoch]));
  }
  static now() {
    return epoch;
  }
}
globalThis.Date = FixedDate;
