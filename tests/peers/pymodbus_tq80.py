#!/usr/bin/python3
"""A Modbus server written with pymodbus, holding the TQ80's registers.

An outside peer for tq80ctl: it shares no code with the project, only the
register map. It serves over TCP in Modbus TCP framing (--tcp HOST:PORT
--framing socket) or RTU framing (--framing rtu), or as an RTU slave on a
pseudo-terminal (--pty). The first line on standard output says where to
reach it: HOST:PORT, or the pseudo-terminal's path. Runs until SIGTERM.
"""

import argparse
import asyncio
import logging
import os
import select
import signal
import sys
import threading
import tty

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer

# The TQ80's holding registers.
STATION = 0x001E
BAUD_CODE = 0x001F
MODULE_TEMP = 0x0020
RANDOM_ID = 0x0021
STOP_CODE = 0x0022
PARITY_CODE = 0x0023
RESTART = 0x0025
TEMPERATURE_1 = 0x0028
OFFSET_1 = 0x01F4
SENSOR_TYPE_1 = 0x0258


def tenths(text):
    return round(float(text) * 10) & 0xFFFF


def register_image(args):
    image = [0] * (SENSOR_TYPE_1 + 1)
    image[STATION] = args.unit
    image[BAUD_CODE] = 5  # 9600 bit/s
    image[MODULE_TEMP] = tenths(args.module_temp)
    image[RANDOM_ID] = args.id
    for channel in range(8):
        image[TEMPERATURE_1 + channel] = tenths(21 + channel)
    for pair in args.temp:
        channel, value = pair.split("=")
        image[TEMPERATURE_1 + int(channel) - 1] = tenths(value)
    return image


def context(args):
    # zero_mode: register n of a request is element n of the block.
    slave = ModbusSlaveContext(
        hr=ModbusSequentialDataBlock(0, register_image(args)), zero_mode=True
    )
    return ModbusServerContext(slaves={args.unit: slave}, single=False)


def bridge(a, b):
    """Copies bytes both ways between two pseudo-terminal masters."""
    while True:
        ready, _, _ = select.select([a, b], [], [])
        for src in ready:
            try:
                data = os.read(src, 4096)
            except OSError:
                continue
            os.write(b if src == a else a, data)


def raw_pty():
    master, slave = os.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


async def serve(args):
    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
    loop.add_signal_handler(signal.SIGINT, stop.set_result, None)
    common = dict(ignore_missing_slaves=True)
    if args.pty:
        # tq80ctl opens one pseudo-terminal, pymodbus the other; the two
        # masters are joined, as a null-modem cable joins two ports.
        ours, ours_slave, ours_path = raw_pty()
        theirs, theirs_slave, theirs_path = raw_pty()
        threading.Thread(target=bridge, args=(ours, theirs), daemon=True).start()
        server = ModbusSerialServer(
            context(args),
            ModbusRtuFramer,
            port=theirs_path,
            baudrate=9600,
            **common,
        )
        await server.start()
        print(ours_path, flush=True)
        await stop
        await server.shutdown()
        return
    host, port = args.tcp.rsplit(":", 1)
    framer = ModbusRtuFramer if args.framing == "rtu" else ModbusSocketFramer
    server = ModbusTcpServer(
        context(args), framer, None, (host, int(port)), allow_reuse_address=True, **common
    )
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    print(f"{host}:{server.server.sockets[0].getsockname()[1]}", flush=True)
    await stop
    await server.shutdown()
    task.cancel()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--tcp", metavar="HOST:PORT", help="listen there (port 0: a free one)")
    where.add_argument("--pty", action="store_true", help="an RTU slave on a pseudo-terminal")
    parser.add_argument("--framing", choices=["socket", "rtu"], default="socket")
    parser.add_argument("--unit", type=int, default=1, help="the station address")
    parser.add_argument("--temp", action="append", default=[], metavar="CH=VALUE")
    parser.add_argument("--module-temp", default="30.0")
    parser.add_argument("--id", type=int, default=0x1234)
    args = parser.parse_args()
    logging.basicConfig(level=logging.CRITICAL)
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
